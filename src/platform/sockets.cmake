# Sockets with WinSock's calling conventions, their events as window messages, and the
# pointer list and out-of-memory exception that the socket queues use.
target_sources(tolva_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AsyncSelect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InetAddress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PtrList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SocketActivation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinSock.cpp
)
