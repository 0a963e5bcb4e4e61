// logging.h: the logger of one module path ("zentcal_core::secrets").
//
// Loggers live in spdlog's registry, the one process-wide logger registry;
// a logger made here shares the default logger's sinks and level, so the
// shell configures output and filters once for every module.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace logging {

std::shared_ptr<spdlog::logger> get(const std::string& module_path);

}  // namespace logging
