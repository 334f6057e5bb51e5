#pragma once
// Text from a user or the network made safe to show: magic words, host
// names and file names are arbitrary bytes, and a terminal would act on
// control characters, while a JSON reader wants well-formed Unicode. One
// rule for a byte that is not part of valid UTF-8: \xNN on a terminal,
// \udcNN in JSON (both carry the byte). Pure: used by pelorin-check and
// pelorin-ask.

#include <string>
#include <string_view>

/// `text` with everything that a terminal would act on or not show written
/// as a visible escape: \n, \r, \t, \xNN for other control characters and
/// for each byte that is not part of valid UTF-8, \uNNNN or \UNNNNNNNN for
/// the C1 controls and the invisible formatting characters (zero-width and
/// direction marks, line and paragraph separators). Backslashes stay as
/// they are, so fault texts that quote with escapes read unchanged.
std::string visibleText(std::string_view text);

/// `word` in double quotes, escaped as visibleText does and with `"` and
/// `\` written \" and \\, so that quotes, blanks and escapes read without
/// doubt.
std::string quotedWord(std::string_view word);

/// `text` as a JSON string, in quotes. Printable characters are written as
/// they are; `"` and `\`, the control characters and the invisible ones are
/// escaped (which JSON readers undo without loss). A byte that is not part
/// of valid UTF-8 is written \udcNN, a lone low surrogate that carries the
/// byte NN, so the bytes can be told apart and recovered.
std::string jsonString(std::string_view text);
