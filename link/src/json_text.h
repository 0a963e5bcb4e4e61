// json_text.h: reading and writing the JSON texts of the link.
//
// Every text the link reads (messages, replies, manifests) goes through one
// reader (json_reader.h) with the same limits: one value, only whitespace
// after it, valid UTF-8 in strings and at most 127 levels of nesting. A key
// named twice keeps its last value, as the contract says for generic values;
// the reader also lists every such repeat so that a record that must refuse
// repeats can.
//
// Every text the link writes is compact: no whitespace, object keys in byte
// order (nlohmann::json keeps them so), "/" and non-ASCII text unescaped and
// control characters as \b \t \n \f \r or \u00xx.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "json_reader.h"

namespace suite::link::json_text {

// Deeper values are refused: the contract's limit, counting the outermost
// array or object as level 1.
inline constexpr std::size_t kMaxDepth = 127;

using json_reader::Document;
using json_reader::RepeatedKey;

// Reads one JSON value; the error is the reader's description of the first
// problem, for the caller to wrap into its own kind.
tl::expected<Document, std::string> read(std::string_view text);

// The compact text of a value. Never fails: a string holding invalid UTF-8
// (which no reader lets in, but a caller could build) is written with U+FFFD
// in place of the bad bytes.
std::string write(const nlohmann::json& value);

// The compact text of one string value, quotes included.
std::string write_string(std::string_view text);

// At most `max_bytes` of `text`, cut at a character boundary and marked
// with "…" when cut. Descriptions quote what they met, and a peer's value
// may be as long as a whole message: quoting it whole could make the reply
// that carries the description larger than the limit it is read with.
std::string shortened(std::string_view text, std::size_t max_bytes);

// How much of a met value or of the reader's own report a description quotes.
inline constexpr std::size_t kMaxQuotedBytes = 120;

}  // namespace suite::link::json_text
