#pragma once
// The one write loop of pelorin, pelorin-check and pelorin-ask.

#include <string_view>

/// Writes all of `bytes` with one write(2) where it can: a short write is
/// finished and an interrupted one retried. 0, or the errno of the write
/// that failed (EIO when the system wrote nothing and told no reason); the
/// rest is then dropped.
int writeAll(int fd, std::string_view bytes);
