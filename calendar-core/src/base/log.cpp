#include "base/log.h"

#include <mutex>

namespace zlog {

std::shared_ptr<spdlog::logger> module(const std::string& path) {
  // Two threads asking for the same new module must end with one logger.
  static std::mutex mutex;
  std::scoped_lock lock(mutex);
  if (auto existing = spdlog::get(path)) return existing;
  auto base = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(path, base->sinks().begin(), base->sinks().end());
  // The registry gives the module its configured level (its own directive,
  // else the global one), the format and the flush level, so a filter set at
  // start-up reaches modules that first log later.
  spdlog::initialize_logger(logger);
  return logger;
}

}  // namespace zlog
