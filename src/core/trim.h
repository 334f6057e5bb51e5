#pragma once
// Trimming a datagram to its magic word: the same rule for the responder's
// lookup and pelorin-check's warning about words that cannot be sent.

#include <string_view>

/// The datagram without Unicode White_Space at either end. Multi-byte white
/// space counts only in its UTF-8 form; an invalid sequence or a zero byte
/// stops the trimming at that end.
std::string_view trimWhiteSpace(std::string_view bytes);
