# The client's system calls on Windows: Winsock (ws2_32) and the IP helper's
# interface list (iphlpapi); no drop count. Under Wine the unit tests start
# once for the whole program (tests/windows registers it), not once a case.
set(PELORIN_ASK_SYS_SOURCES sys/interfaces_windows.cpp sys/receive_room_windows.cpp sys/socket_calls_windows.cpp)
set(PELORIN_ASK_SOCKET_API sys/socket_api_windows.h)
set(PELORIN_ASK_SYS_LIBRARIES ws2_32 iphlpapi)
set(PELORIN_ASK_DISCOVER_UNIT_TESTS OFF)
