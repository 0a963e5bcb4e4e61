// sign_in_clients.cpp: the build's own OAuth clients (the CMake cache
// variables ZC_GOOGLE_CLIENT_ID, ZC_GOOGLE_CLIENT_SECRET and
// ZC_MICROSOFT_CLIENT_ID), the built-in providers and the desktop's browser.
#include "sign_in/sign_in_clients.h"

#include "sign_in/browser_sign_in.h"

#ifndef ZC_GOOGLE_CLIENT_ID
#define ZC_GOOGLE_CLIENT_ID ""
#endif
#ifndef ZC_GOOGLE_CLIENT_SECRET
#define ZC_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef ZC_MICROSOFT_CLIENT_ID
#define ZC_MICROSOFT_CLIENT_ID ""
#endif

namespace sign_in_clients {

oauth::ClientConfigs client_configs() {
  return oauth::client_configs(ZC_GOOGLE_CLIENT_ID, ZC_GOOGLE_CLIENT_SECRET, ZC_MICROSOFT_CLIENT_ID);
}

ProviderRegistry providers() { return provider::builtin_registry(); }

oauth::BrowserOpener browser() { return front::desktop_browser(); }

}  // namespace sign_in_clients
