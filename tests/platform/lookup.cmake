tolva_add_test(NAME platform_lookup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostLookupTest.cpp
  LIBS tolva_platform Qt6::Widgets)
