// CoreError chains, SyncError texts and the mapping of OAuth failures.
#include "base/core_error.h"
#include "provider/oauth.h"
#include "provider/sync_error.h"

#include <gtest/gtest.h>

namespace {

using oauth::OAuthError;

// Each context goes in front of the error it wraps. short_text() gives the outermost text alone,
// and full_text() joins the chain from the outside in with a colon and a space.
TEST(CoreError, ShortAndFullText) {
  auto e = CoreError::context("abrir /tmp/x/calendar.db", CoreError::message("unable to open database file"));
  EXPECT_EQ(e.short_text(), "abrir /tmp/x/calendar.db");
  EXPECT_EQ(e.full_text(), "abrir /tmp/x/calendar.db: unable to open database file");
  auto deeper = CoreError::context("outer", e);
  EXPECT_EQ(deeper.full_text(), "outer: abrir /tmp/x/calendar.db: unable to open database file");
  EXPECT_EQ(CoreError::message("cuenta x no existe").full_text(), "cuenta x no existe");
}

// A typed error stays reachable by its type however many contexts wrap it, so callers can act on
// the kind and still show the whole chain.
TEST(CoreError, InnermostKindSurvivesContexts) {
  auto e = CoreError::context("a", CoreError::context("b", CoreError::from(SyncError::conflict())));
  ASSERT_NE(e.innermost<SyncError>(), nullptr);
  EXPECT_EQ(e.innermost<SyncError>()->kind, SyncError::Kind::Conflict);
  // Asking for a type the chain does not hold gives null, so the result has to be tested before it
  // is used.
  EXPECT_EQ(e.innermost<OAuthError>(), nullptr);
  EXPECT_EQ(e.full_text(), "a: b: conflicto: el servidor tiene otra versión");
  CoreError copy = e;  // copies keep the payload
  EXPECT_EQ(copy.innermost<SyncError>()->kind, SyncError::Kind::Conflict);
}

TEST(SyncError, Texts) {
  struct Case {
    SyncError error;
    const char* text;
  };
  // The detail is appended as given: an empty one leaves the text ending in its separator, and
  // braces in a message come through literally.
  const Case cases[] = {
      {SyncError::conflict(), "conflicto: el servidor tiene otra versión"},
      {SyncError::not_found(), "no existe en el servidor"},
      {SyncError::auth(""), "credenciales rechazadas: "},
      {SyncError::auth("401"), "credenciales rechazadas: 401"},
      {SyncError::read_only(), "sin permiso de escritura"},
      {SyncError::offline("timeout"), "sin conexión: timeout"},
      {SyncError::state_expired(), "estado de sincronización caducado"},
      {SyncError::duplicate(), "ya existe un evento con ese identificador"},
      {SyncError::other("algo {raro}"), "algo {raro}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.text(), c.text);
    // Wrapping in a CoreError adds nothing to the text.
    EXPECT_EQ(CoreError::from(c.error).short_text(), c.text);
  }
}

TEST(OAuthError, Texts) {
  EXPECT_EQ(OAuthError::cancelled().text(), "cancelado");
  // The detail is not trimmed either, so its own trailing colon and space stay.
  EXPECT_EQ(OAuthError::denied("error: ").text(), "el proveedor dijo: error: ");
  EXPECT_EQ(OAuthError::scope_missing().text(), "falta el permiso del calendario");
  EXPECT_EQ(OAuthError::admin_consent("AADSTS65001").text(), "hace falta el permiso del administrador: AADSTS65001");
  EXPECT_EQ(OAuthError::timeout().text(), "tiempo agotado esperando al navegador");
  EXPECT_EQ(OAuthError::reauth("sin tokens").text(), "hay que volver a iniciar sesión: sin tokens");
  EXPECT_EQ(OAuthError::offline().text(), "sin conexión");
}

// A refused login becomes an auth error and a lost connection an offline one, also beneath a
// context. The remaining cases become other() with their text, so no message is lost.
TEST(SyncError, FromError) {
  struct Case {
    const char* name;
    CoreError error;
    SyncError expected;
  };
  // The reauth case passes on the bare detail, since auth() puts its own prefix before it; the
  // full OAuth text would give two prefixes. A denied login keeps its full text because other()
  // adds none.
  const Case cases[] = {
      {"reauth keeps its text", CoreError::from(OAuthError::reauth("invalid_grant: x")),
       SyncError::auth("invalid_grant: x")},
      {"offline says oauth", CoreError::from(OAuthError::offline()), SyncError::offline("oauth")},
      {"under a context", CoreError::context("ctx", CoreError::from(OAuthError::reauth("r"))), SyncError::auth("r")},
      {"cancelled", CoreError::from(OAuthError::cancelled()), SyncError::other("cancelado")},
      {"denied", CoreError::from(OAuthError::denied("e: d")), SyncError::other("el proveedor dijo: e: d")},
      {"other error, full text",
       CoreError::context("abrir /x/calendar.db", CoreError::message("unable to open database file")),
       SyncError::other("abrir /x/calendar.db: unable to open database file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyncError::from_error(c.error), c.expected);
  }
  // The OAuth error has no detail of its own, so the fixed word oauth fills the place after the
  // colon.
  EXPECT_EQ(SyncError::from_error(CoreError::from(OAuthError::offline())).text(), "sin conexión: oauth");
}

TEST(SyncError, SurvivesTheRoundTripThroughCoreError) {
  CoreError e = CoreError::from(SyncError::conflict());
  // Compares the whole value, so the detail counts as well as the kind.
  EXPECT_EQ(*e.innermost<SyncError>(), SyncError::conflict());
}

}  // namespace
