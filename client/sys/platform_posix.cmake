# The client's system calls on macOS and any POSIX system: the portable
# socket calls and interface list; no drop count.
set(PELORIN_ASK_SYS_SOURCES sys/interfaces.cpp sys/socket_calls_posix.cpp sys/receive_room_posix.cpp)
set(PELORIN_ASK_SOCKET_API sys/socket_api_posix.h)
set(PELORIN_ASK_SYS_LIBRARIES)
set(PELORIN_ASK_DISCOVER_UNIT_TESTS ON)
