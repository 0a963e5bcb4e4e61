// engine_handle.h: how the desktop shell holds the calendar engine.
//
// TODO(merge): the engine (Engine::open) takes the place of CoreServices:
// EngineHandle becomes std::shared_ptr<Engine>, lib::open_engine calls
// Engine::open, and state.cpp's store_of reaches the store through it.
#pragma once

#include <memory>

#include "secrets.h"
#include "store.h"

// The store and the vault, opened as the engine opens them.
struct CoreServices {
  std::shared_ptr<Store> store;
  std::shared_ptr<secrets::Vault> vault;
};

using EngineHandle = std::shared_ptr<CoreServices>;
