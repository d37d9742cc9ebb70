tolva_add_test(NAME platform_gui_tests
  SOURCES GuiTestResources.cpp ResourcesTest.cpp ListBoxTest.cpp DialogTest.cpp FrameTest.cpp
          SystemTest.cpp ScreenPacerTest.cpp
  LIBS tolva_platform Qt6::Widgets)
