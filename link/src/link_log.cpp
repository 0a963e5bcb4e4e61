#include "link_log.h"

#include <mutex>

namespace suite::link {

std::shared_ptr<spdlog::logger> logger() {
  // Two threads asking first must end with one logger.
  static std::mutex mutex;
  std::scoped_lock lock(mutex);
  if (auto existing = spdlog::get("suite::link")) return existing;
  auto base = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>("suite::link", base->sinks().begin(), base->sinks().end());
  spdlog::initialize_logger(made);
  return made;
}

}  // namespace suite::link
