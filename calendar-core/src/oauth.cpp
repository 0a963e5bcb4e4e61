/*
 * Turns a sign-in or refresh failure into Spanish text; the payload appears only for the three
 * kinds that carry one, and a kind outside the enum gives an empty string.
 */
#include "oauth.h"

#include <fmt/format.h>

namespace oauth {

std::string OAuthError::text() const {
  switch (kind) {
    case Kind::Cancelled: return "cancelado";
    case Kind::Denied: return fmt::format("el proveedor dijo: {}", detail);
    case Kind::ScopeMissing: return "falta el permiso del calendario";
    case Kind::AdminConsent: return fmt::format("hace falta el permiso del administrador: {}", detail);
    case Kind::Timeout: return "tiempo agotado esperando al navegador";
    case Kind::Reauth: return fmt::format("hay que volver a iniciar sesión: {}", detail);
    case Kind::Offline: return "sin conexión";
  }
  return {};
}

}  // namespace oauth
