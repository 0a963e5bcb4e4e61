// sign_in_clients.h: what this build signs in to Google and Microsoft with:
// its OAuth clients, the providers that serve the account kinds, and where
// the authorization page is opened.
//
// The definitions sit in an object of their own (sign_in_clients.cpp,
// compiled with the build's client ids), so that a test program can carry
// other ones in front of the library and point the sign-in at fakes on
// 127.0.0.1. The program that ships reads nothing that could send a sign-in
// or its tokens elsewhere.
#pragma once

#include "provider/oauth.h"
#include "engine/oauth_sign_in.h"
#include "provider/mod.h"

namespace sign_in_clients {

// The two client configurations; a service without a client id has none,
// and its accounts answer that this build cannot use them.
oauth::ClientConfigs client_configs();

// The providers of every account kind, as the engine builds them.
ProviderRegistry providers();

// Hands the authorization address to the browser; called from the sign-in's
// task, never with the address logged.
oauth::BrowserOpener browser();

}  // namespace sign_in_clients
