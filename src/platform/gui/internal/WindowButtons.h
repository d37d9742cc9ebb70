// The title-bar buttons a dialog or a box asks the window manager for. Platform-internal.
#pragma once

class QWidget;

// Asks for a close button alone, no minimize or maximize: the caption of a small fixed-size
// window then has the title bar's room. Call on a top-level widget once it is placed and
// before it is shown.
void AskForCloseButtonOnly(QWidget* window);
