/*
 * Words each failure kind for display and folds the errors of a token step into those kinds, so
 * callers can decide by kind instead of by text.
 */
#include "provider/sync_error.h"

#include <fmt/format.h>

#include "provider/oauth.h"

std::string SyncError::text() const {
  switch (kind) {
    case Kind::Conflict: return "conflicto: el servidor tiene otra versión";
    case Kind::NotFound: return "no existe en el servidor";
    case Kind::Auth: return fmt::format("credenciales rechazadas: {}", detail);
    case Kind::ReadOnly: return "sin permiso de escritura";
    case Kind::Offline: return fmt::format("sin conexión: {}", detail);
    case Kind::StateExpired: return "estado de sincronización caducado";
    case Kind::Duplicate: return "ya existe un evento con ese identificador";
    case Kind::Other: return detail;
  }
  return {};
}

SyncError SyncError::from_error(CoreError error) {
  if (const auto* oauth = error.innermost<oauth::OAuthError>()) {
    using K = oauth::OAuthError::Kind;
    switch (oauth->kind) {
      case K::Reauth: return auth(oauth->detail);
      // The wrapped transport text is dropped, so text() gives "sin conexión: oauth". Without this
      // case an unreachable token endpoint would end up as Other.
      case K::Offline: return offline("oauth");
      default: return other(oauth->text());
    }
  }
  return other(error.full_text());
}
