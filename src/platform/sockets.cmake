# Sockets with WinSock's calling conventions, their events as window messages, and the
# pointer list and out-of-memory exception that the socket queues use; the notifications to
# the service manager, a datagram on a local socket.
target_sources(tolva_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AsyncSelect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PtrList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceNotify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinSock.cpp
)
