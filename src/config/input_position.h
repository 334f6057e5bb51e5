#pragma once
// Where a byte offset of the raw input lies, in lines as YAML counts them.
// libyaml reports an encoding fault only by its offset.

#include <cstddef>
#include <string_view>

struct InputPosition {
    std::size_t line = 1;       // 1-based
    std::size_t lineStart = 0;  // byte offset where that line begins
};

/// The line holding byte `offset` of `bytes`, counting YAML's line breaks
/// (CR LF, CR, LF, NEL, LS, PS) in the input's encoding: UTF-16 when it
/// starts with its byte order mark, else UTF-8.
InputPosition positionOf(std::string_view bytes, std::size_t offset);
