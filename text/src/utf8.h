// utf8.h: the two UTF-8 questions asked of bytes that come from outside
// (environment values, file names, executable paths, file contents, argument
// lists) before they are passed on as text (D-Bus strings, JSON).
#pragma once

#include <string>
#include <string_view>

namespace suite::utf8 {

// True when the bytes are well-formed UTF-8 (no NUL inside).
bool is_valid(std::string_view bytes);

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace suite::utf8
