#include "logging.h"

#include <mutex>

#include <spdlog/spdlog.h>

namespace logging {

std::shared_ptr<spdlog::logger> get(const std::string& module_path) {
  // Serialises look-up and registration, which spdlog does not do as one step.
  static std::mutex creation;
  std::scoped_lock lock(creation);
  if (auto existing = spdlog::get(module_path)) return existing;
  auto fallback = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(module_path, fallback->sinks().begin(), fallback->sinks().end());
  logger->set_level(fallback->level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace logging
