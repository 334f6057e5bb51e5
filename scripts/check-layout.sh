#!/usr/bin/env bash
# Holds the line the source folders draw: src/core, src/config and src/serve
# (the request path and the start-up report) are pure (no socket, file or
# process headers), and so is src/check but for its main.cpp (pelorin-check's
# output forms); the system calls live in src/sys, and Linux-only calls stay
# in the Linux file, so macOS builds the rest.
# pelorin-ask keeps the same line: client/ is pure but for its main.cpp, and
# its system calls live in client/sys.
# (Test code under client/tests may use Linux calls; it is not built for macOS.)
# libpelorin's C calls (lib/) are pure too, over pelorin-ask's engine; the
# library's code (lib/, client/ but main.cpp, client/sys) writes nothing,
# reads no environment and never ends the process: errors are returned.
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

if hits=$(grep -nE "$os_headers" lib/*.h lib/*.cpp); then
  complain "system headers in libpelorin's C calls (lib/; system calls go in client/sys):"$'\n'"$hits"
fi
library_code=(lib/*.h lib/*.cpp client/*.h client/*.cpp client/sys/*)
if hits=$(grep -nE '\b(std::cout|std::cerr|printf|fprintf|write|puts|perror|getenv|exit|abort|signal|sigaction|writeAll)\b *\(' \
  "${library_code[@]}" | grep -v -e '^client/main\.cpp:' -e ':[0-9]*: *//'); then
  complain "output, environment or exits in libpelorin's code (errors are returned):"$'\n'"$hits"
fi

# IP_PKTINFO is not among them: macOS takes it too, as the control message
# that names a reply's IPv4 source on the dual-stack socket.
linux_calls='\b(SOCK_CLOEXEC|SOCK_NONBLOCK|accept4|pipe2|recvmmsg|sendmmsg|AF_NETLINK|NETLINK_ROUTE|SIOCOUTQ|RTM_GETNEIGH|SO_RXQ_OVFL|SO_MEMINFO)\b'
if hits=$(grep -rnE --include="*.cpp" --include="*.h" "$linux_calls" src client lib | grep -v -e '^src/sys/platform_linux\.cpp:' -e '^client/sys/receive_room_linux\.cpp:' \
  -e '^client/tests/' -e '^lib/tests/'); then
  complain "Linux-only calls outside src/sys/platform_linux.cpp and client/sys/receive_room_linux.cpp:"$'\n'"$hits"
fi

# Windows's calls, headers and names stay in the *_windows files (.cpp, .h,
# .cmake), which CMake chooses; no Windows condition in the code (the public
# header pelorin.h, outside these folders, types pelorin_socket by it).
windows_only='(#include <(winsock2|ws2tcpip|windows|iphlpapi|mswsock|io)\.h>|\bWSA[A-Z][A-Za-z]*|\bclosesocket\b|\bGetAdaptersAddresses\b|\bFormatMessage[AW]?\b|\bSOCKET\b|\bINVALID_SOCKET\b|\bws2_32\b|\biphlpapi\b)'
if hits=$(grep -rnE "$windows_only" src client lib --include='*.cpp' --include='*.h' --include='*.c' --include='CMakeLists.txt' --include='*.cmake' |
    grep -v -e '_windows\.\(cpp\|h\|cmake\):' -e '^client/tests/' -e '^lib/tests/'); then
  complain "Windows-only calls or names outside the *_windows files:"$'\n'"$hits"
fi
if hits=$(grep -rnE '#\s*if.*_WIN32' src client lib); then
  complain "Windows conditions in the code; choose a file in CMake instead:"$'\n'"$hits"
fi

if hits=$(grep -rnE '#\s*if.*(__linux__|__APPLE__)' src client lib); then
  complain "platform conditions in the code; choose a file in CMake instead:"$'\n'"$hits"
fi

# Under pipefail a reader that stops early (grep -q, grep -m, head) lets the
# writer die of SIGPIPE when it has more to write, and the pipeline then fails
# at random; such a script gives the reader the whole output instead
# (grep -q PATTERN <<<"$(command)").
pipefail_scripts=$(grep -rlE --include='*.sh' --exclude-dir=build --exclude-dir=.git 'set -[a-z]*o pipefail' . ; grep -lE 'set -[a-z]*o pipefail' dev .ci/run 2>/dev/null)
if hits=$(grep -nE '\|\s*(grep\s+-[A-Za-z]*[qm]|head)\b' $pipefail_scripts | grep -v '^\./scripts/check-layout\.sh:'); then
  complain "readers that stop early in a pipe under pipefail:"$'\n'"$hits"
fi

[ "$failed" -eq 0 ] && echo "layout: pure folders clean, the library silent, Linux-only calls in their Linux files, Windows calls in their Windows files, no early readers under pipefail"
exit "$failed"
