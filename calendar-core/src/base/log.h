// log.h: one logger per module path ("calendar_core::recur"), kept in
// spdlog's registry, the process's one logger registry. A logger made here
// writes to the sinks of the default logger at the time it is made, and takes
// the level the registry holds for its path (else the registry's global
// level), so the desktop shell's log file and filter reach every module that
// logs after it.
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace zlog {

std::shared_ptr<spdlog::logger> module(const std::string& path);

}  // namespace zlog
