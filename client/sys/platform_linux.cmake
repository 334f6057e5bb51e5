# The client's system calls on Linux: the portable socket calls and
# interface list, and the receive buffer's drop count (SO_RXQ_OVFL,
# SO_MEMINFO).
set(PELORIN_ASK_SYS_SOURCES sys/interfaces.cpp sys/socket_calls_posix.cpp sys/receive_room_linux.cpp)
set(PELORIN_ASK_SOCKET_API sys/socket_api_posix.h)
set(PELORIN_ASK_SYS_LIBRARIES)
set(PELORIN_ASK_DISCOVER_UNIT_TESTS ON)
