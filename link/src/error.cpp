/*
 * Builds the link's error values and turns them into a wire code or a display text. Each factory
 * pairs a kind with a detail string, and both lookups go through one table indexed by the kind's
 * numeric value. The detail is stored apart from the text until the display form is asked for.
 */
#include "error.h"

#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace suite::link {

namespace {

struct KindRow {
  std::string_view code;
  std::string_view text;  // "{}" stands for the detail
};

// Indexed by the value of ErrorKind, so the rows must keep the enum's declared order: denied is 8
// and finds the ninth row. A kind added to the enum alone would shift later kinds onto the wrong
// row or index past the end.
constexpr std::array<KindRow, 13> kKinds = {{
    {"too_big", "mensaje demasiado grande ({} bytes)"},
    {"bad_json", "JSON no válido: {}"},
    {"unsupported_version", "versión del contrato no soportada: {}"},
    {"bad_id", "id no válido"},
    {"unknown_app", "app desconocida: {}"},
    {"unknown_action", "acción desconocida: {}"},
    {"not_served", "la app no atiende {}"},
    {"bad_payload", "payload no válido: {}"},
    {"denied", "denegado: {}"},
    {"not_installed", "no instalada: {}"},
    {"disabled", "apagado en la app"},
    {"transport", "transporte: {}"},
    {"io", "E/S: {}"},
}};

const KindRow& row(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

Error Error::too_big(std::uint64_t bytes) { return {ErrorKind::too_big, std::to_string(bytes)}; }
Error Error::bad_json(std::string detail) { return {ErrorKind::bad_json, std::move(detail)}; }
Error Error::unsupported_version(std::uint32_t version) {
  return {ErrorKind::unsupported_version, std::to_string(version)};
}
Error Error::bad_id() { return {ErrorKind::bad_id, {}}; }
Error Error::unknown_app(std::string app) { return {ErrorKind::unknown_app, std::move(app)}; }
Error Error::unknown_action(std::string action) { return {ErrorKind::unknown_action, std::move(action)}; }
Error Error::not_served(std::string action) { return {ErrorKind::not_served, std::move(action)}; }
Error Error::bad_payload(std::string detail) { return {ErrorKind::bad_payload, std::move(detail)}; }
Error Error::denied(std::string detail) { return {ErrorKind::denied, std::move(detail)}; }
Error Error::not_installed(std::string detail) { return {ErrorKind::not_installed, std::move(detail)}; }
Error Error::disabled() { return {ErrorKind::disabled, {}}; }
Error Error::transport(std::string detail) { return {ErrorKind::transport, std::move(detail)}; }
Error Error::io(std::string detail) { return {ErrorKind::io, std::move(detail)}; }

Error Error::from_io(const std::error_code& code) {
  return io(fmt::format("{} (os error {})", code.message(), code.value()));
}

// The code comes in as an argument, so callers must pass errno before another call overwrites it.
Error Error::from_errno(int code) { return from_io(std::error_code(code, std::generic_category())); }

std::string_view code_of(ErrorKind kind) { return row(kind).code; }

std::string_view Error::code() const { return code_of(kind_); }

// The detail is spliced in by hand, not run through a formatter, so braces inside it come out
// unchanged. With detail "70000", too_big reads "mensaje demasiado grande (70000 bytes)".
std::string Error::fmt() const {
  const std::string_view text = row(kind_).text;
  const auto at = text.find("{}");
  // Kinds such as bad_id have no placeholder, and their text is returned as it stands.
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + detail_.size());
  out.append(text.substr(0, at)).append(detail_).append(text.substr(at + 2));
  return out;
}

}  // namespace suite::link
