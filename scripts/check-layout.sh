#!/usr/bin/env bash
# Holds the line the source folders draw: src/core, src/config and src/serve
# (the request path and the start-up report) are pure (no socket, file or
# process headers), and so is src/check but for its main.cpp (pelorin-check's
# output forms); the system calls live in src/sys, and Linux-only calls stay
# in the Linux file, so macOS builds the rest.
# pelorin-ask keeps the same line: client/ is pure but for its main.cpp, and
# its system calls live in client/sys.
# (Test code under client/tests may use Linux calls; it is not built for macOS.)
set -uo pipefail
cd "$(dirname "$0")/.."

failed=0
complain() { echo "$1"; failed=1; }

os_headers='#include <(sys/|netinet/|arpa/|net/|linux/|unistd\.h|fcntl\.h|ifaddrs\.h|poll\.h|netdb\.h|fstream|cstdio|stdio\.h|dirent\.h|signal\.h|csignal)'
if hits=$(grep -rnE "$os_headers" src/core src/config src/serve src/check | grep -v '^src/check/main\.cpp:'); then
  complain "system headers in the pure files (src/core, src/config, src/serve, src/check):"$'\n'"$hits"
fi
if hits=$(grep -nE "$os_headers" client/*.h client/*.cpp | grep -v '^client/main\.cpp:'); then
  complain "system headers in pelorin-ask's pure files (client/; system calls go in client/sys):"$'\n'"$hits"
fi

# IP_PKTINFO is not among them: macOS takes it too, as the control message
# that names a reply's IPv4 source on the dual-stack socket.
linux_calls='\b(SOCK_CLOEXEC|SOCK_NONBLOCK|accept4|pipe2|recvmmsg|sendmmsg|AF_NETLINK|NETLINK_ROUTE|SIOCOUTQ|RTM_GETNEIGH)\b'
if hits=$(grep -rnE "$linux_calls" src client | grep -v -e '^src/sys/platform_linux\.cpp:' -e '^client/tests/'); then
  complain "Linux-only calls outside src/sys/platform_linux.cpp:"$'\n'"$hits"
fi

if hits=$(grep -rnE '#\s*if.*(__linux__|__APPLE__)' src client); then
  complain "platform conditions in the code; choose a file in CMake instead:"$'\n'"$hits"
fi

[ "$failed" -eq 0 ] && echo "layout: pure folders clean, Linux-only calls in src/sys/platform_linux.cpp"
exit "$failed"
