/*
 * Converts bytes to padded base64 text and back, three bytes to four symbols through a 24-bit
 * group. Decoding looks each symbol up in a reverse table built at compile time, and a refused
 * text can be checked again to say which rule it broke.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its 6-bit number, or to -1 outside the alphabet; "=" is -1 too.
constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return v;
}
constexpr auto kValues = make_values();

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
    // neighbours.
    uint32_t n = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                 (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the second padded with four zero bits: "A" (0x41) gives 16 and
    // 16, so "QQ==".
    uint32_t n = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                 (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  // An empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The length is a nonzero multiple of four here, so the index size - 2 is in range.
  if (!text.empty() && text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t used = last ? 4 - pad : 4;
    uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      // Padding places shift in zeros, so n always holds 24 bits and the output shifts stay the
      // same.
      int8_t v = 0;
      if (j < used) {
        v = kValues[static_cast<unsigned char>(text[i + j])];
        if (v < 0) return std::nullopt;  // outside the alphabet, or "=" before the end
      }
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    if (used >= 3) out += static_cast<char>((n >> 8) & 0xFF);
    if (used == 4) out += static_cast<char>(n & 0xFF);
    // Bits that no output byte carries must be zero, or two texts would
    // decode to the same bytes.
    if (used == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    // "QUI=" decodes to "AB", but "QUJ=" leaves 0x40 in the low byte and is refused.
    if (used == 3 && (n & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace base64

namespace base64 {

std::string invalid_reason(std::string_view text) {
  if (decode(text)) return {};
  if (text.size() % 4 != 0) return "base64 no válido: longitud " + std::to_string(text.size()) + " sin relleno completo";
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // The position is a zero-based byte offset; for "A===" only two signs count as padding, so the
  // "=" at 1 is reported.
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    if (kValues[static_cast<unsigned char>(text[i])] < 0)
      return "base64 no válido: carácter inesperado en la posición " + std::to_string(i);
  }
  // Length and symbols have passed by now, so only decode's test of the unused bits can have
  // failed.
  return "base64 no válido: bits sobrantes en el último símbolo";
}

}  // namespace base64
