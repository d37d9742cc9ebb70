tolva_add_test(NAME platform_socket_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WinSockTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PtrListTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/InetAddressTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SocketActivationTest.cpp
  LIBS tolva_platform)
