tolva_add_test(NAME platform_gui_tests
  SOURCES GuiTestResources.cpp ResourcesTest.cpp ListBoxTest.cpp DialogTest.cpp FrameTest.cpp
          SystemTest.cpp
  LIBS tolva_platform Qt6::Widgets)
# Against a sound system that hangs: its own ca_context_play stands in for the library's.
tolva_add_test(NAME platform_sound_tests
  SOURCES SoundWorkerTest.cpp
  LIBS tolva_platform Qt6::Widgets PkgConfig::CANBERRA)
