// utf8.h: the two UTF-8 questions the link asks of bytes that come from
// outside (environment values, file names, executable paths).
#pragma once

#include <string>
#include <string_view>

namespace suite::link::utf8 {

// True when the bytes are well-formed UTF-8 (no NUL inside).
bool is_valid(std::string_view bytes);

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace suite::link::utf8
