// Showing a window's text on its widget. Platform-internal.
#pragma once

#include <string>

class QWidget;

// A top-level widget takes the text as its title, a label, button or group box as its
// caption; any other widget ignores it.
void SetWidgetText(QWidget* widget, const std::string& text);
