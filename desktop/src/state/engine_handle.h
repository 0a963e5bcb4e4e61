// engine_handle.h: how the desktop shell holds the calendar engine: one
// engine for the life of the process, shared by reference count.
#pragma once

#include <memory>

#include "engine/engine.h"

using EngineHandle = std::shared_ptr<Engine>;
