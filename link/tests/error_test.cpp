/*
 * Pins the code and the Spanish text of each error the table builds, and the translation of a
 * system error number. Other tests compare errors and texts exactly, and the code also appears in
 * replies as error->code, so a changed word here is a visible change for them.
 */
#include "error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace suite::link {
namespace {

TEST(LinkError, CodesAndTextsOfEveryKind) {
  const struct {
    Error error;
    std::string_view code;
    std::string_view text;
  } cases[] = {
      {Error::too_big(262145), "too_big", "mensaje demasiado grande (262145 bytes)"},
      {Error::bad_json("falta v"), "bad_json", "JSON no válido: falta v"},
      {Error::unsupported_version(2), "unsupported_version", "versión del contrato no soportada: 2"},
      {Error::bad_id(), "bad_id", "id no válido"},
      {Error::unknown_app("dock"), "unknown_app", "app desconocida: dock"},
      {Error::unknown_action("x.y"), "unknown_action", "acción desconocida: x.y"},
      {Error::not_served("note.create"), "not_served", "la app no atiende note.create"},
      {Error::bad_payload("sin path"), "bad_payload", "payload no válido: sin path"},
      {Error::denied("fuera"), "denied", "denegado: fuera"},
      {Error::not_installed("mail"), "not_installed", "no instalada: mail"},
      {Error::disabled(), "disabled", "apagado en la app"},
      {Error::transport("sin bus"), "transport", "transporte: sin bus"},
      {Error::io("arrancando"), "io", "E/S: arrancando"},
  };
  // Code and text are checked apart: the code is the bare kind, while the text adds the value
  // given, as 262145 in "mensaje demasiado grande (262145 bytes)".
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.fmt(), c.text);
  }
}

TEST(LinkError, SystemFailuresCarryTheSystemTextAndNumber) {
  const auto e = Error::from_errno(EACCES);
  EXPECT_EQ(e.kind(), ErrorKind::io);
  // EACCES is 13 on Linux, and the words are the C library's untranslated message for it.
  EXPECT_EQ(e.fmt(), "E/S: Permission denied (os error 13)");
}

}  // namespace
}  // namespace suite::link
