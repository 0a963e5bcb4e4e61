// Error texts and change notifications.
#include "commands/errors.h"

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "provider/sync_error.h"

namespace {

using commands_test::Recorder;

// Each context puts its own text in front of the error it wraps, joined by ": ". Two nested
// contexts around EACCES therefore read from the outer action down to the root cause, while a bare
// message comes back unchanged.
TEST(ErrorText, ChainOutermostFirst) {
  EXPECT_EQ(commands::error_text(CoreError::message("readonly")), "readonly");
  const auto chain = CoreError::context("abrir /tmp/x.ics", CoreError::context("leer", CoreError::message("EACCES")));
  EXPECT_EQ(commands::error_text(chain), "abrir /tmp/x.ics: leer: EACCES");
}

// The result is a kind, a bar and the full error text. Auth, not-found and offline failures give
// their kind directly, even through a context; the other errors are classed by matching their
// text, and "other" is what remains when nothing matches.
TEST(AccountErrorText, KindByProviderFailureThenByText) {
  struct Case {
    const char* name;
    CoreError error;
    const char* text;
  };
  // The text match is case-sensitive, so "dns error" is offline but "DNS error" is other. Only the
  // first bar separates: "a|b" becomes "other|a|b", so a reader must not split on later ones.
  const Case cases[] = {
      {"auth", CoreError::from(SyncError::auth("401 Unauthorized")), "auth|credenciales rechazadas: 401 Unauthorized"},
      {"not found under a context", CoreError::context("añadir", CoreError::from(SyncError::not_found())),
       "not_found|añadir: no existe en el servidor"},
      {"offline", CoreError::from(SyncError::offline("timeout")), "offline|sin conexión: timeout"},
      {"conflict goes by its text", CoreError::from(SyncError::conflict()),
       "other|conflicto: el servidor tiene otra versión"},
      {"expired goes by its text", CoreError::from(SyncError::state_expired()),
       "other|estado de sincronización caducado"},
      {"PROPFIND 404", CoreError::from(SyncError::other("PROPFIND 404 Not Found")),
       "not_caldav|PROPFIND 404 Not Found"},
      {"no calendars", CoreError::message("no_calendars"), "no_calendars|no_calendars"},
      {"not a calendar", CoreError::message("la dirección no es un calendario"),
       "not_calendar|la dirección no es un calendario"},
      {"no server", CoreError::message("no se encontró el servidor CalDAV"),
       "not_caldav|no se encontró el servidor CalDAV"},
      {"connection refused", CoreError::message("connection refused"), "offline|connection refused"},
      {"dns", CoreError::message("dns error"), "offline|dns error"},
      {"DNS upper case does not match", CoreError::message("DNS error"), "other|DNS error"},
      {"send failure", CoreError::message("error sending request for url"), "offline|error sending request for url"},
      {"bar kept in the message", CoreError::message("a|b"), "other|a|b"},
      {"calendar text before offline text", CoreError::message("no_calendars tras connect"),
       "no_calendars|no_calendars tras connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commands::account_error_text(c.error), c.text);
  }
}

// The whole vector is compared, so a changed order, a missing call or an extra one fails.
TEST(NotifyChanged, EmitsThenRefreshesTheAgendaThenWakesTheLoop) {
  Recorder rec;
  commands::notify_changed(rec.handle());
  EXPECT_EQ(rec.calls, commands_test::kLocalChange);
}

// The recorder notes the emit before returning its failure, so the expected list is the same as on
// success. A missing window must not stop the agenda or the sync loop from learning of the change.
TEST(NotifyChanged, AFailedEmitStillRefreshesAndWakes) {
  Recorder rec;
  rec.emit_fails = true;
  commands::notify_changed(rec.handle());
  EXPECT_EQ(rec.calls, commands_test::kLocalChange);
}

// An account change leaves the agenda and the sync loop alone.
TEST(NotifyAccountChanged, OnlyTheEvent) {
  Recorder rec;
  commands::notify_account_changed(rec.handle());
  EXPECT_EQ(rec.calls, std::vector<std::string>{R"(emit changed {"why":"account"})"});
}

}  // namespace
