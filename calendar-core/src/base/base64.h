// base64.h: standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
//
// The reader is strict: it accepts only the one canonical text of each byte
// string (padded to a multiple of four, padding only at the end, unused bits
// of the last character zero), so a key read back is exactly the key written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);

// The bytes of a canonical padded text, or nothing for any other text.
std::optional<std::string> decode(std::string_view text);

}  // namespace base64

namespace base64 {

// Why decode refuses `text` ("longitud ...", "carácter ...", "relleno ..."),
// for errors that must say what was wrong; empty when decode accepts it.
std::string invalid_reason(std::string_view text);

}  // namespace base64
