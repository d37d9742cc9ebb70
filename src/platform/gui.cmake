# GUI services: resources, frame, views, dialogs, list box, window and system services.
target_sources(tolva_platform PRIVATE
  CString.cpp
  Dialog.cpp
  DialogBuilder.cpp
  DialogColors.cpp
  DocTemplate.cpp
  FrameWnd.cpp
  Help.cpp
  ListBox.cpp
  ListBoxView.cpp
  Resources.cpp
  ScreenPacer.cpp
  Sound.cpp
  TrayIcon.cpp
  Version.cpp
  View.cpp
  WidgetText.cpp
  WinApp.cpp
  WindowServices.cpp
)
