// What the desktop's widgets add to the core services (window texts shown on their widgets,
// boxes shown as windows), installed into core at start. Without them (a server on the core
// alone) windows are message targets and boxes go to standard error.
#pragma once

// Installs every hook; calling it again changes nothing. AfxWinMain calls it once its
// application object exists; so does a test that shows real windows.
void InstallDesktopHooks();
