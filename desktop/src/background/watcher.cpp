#include "background/watcher.h"

#include "vault/lockfile.h"
#include "state/state.h"

namespace watcher {

ChangeWatch::ChangeWatch(std::shared_ptr<AppState> st, Hooks hooks) : st_(std::move(st)), hooks_(std::move(hooks)) {
  auto version = st_->engine->data_version();
  last_ = version ? *version : 0;
}

bool ChangeWatch::check() {
  Engine& engine = *st_->engine;
  auto current = engine.data_version();
  if (!current || *current == last_) return false;  // unreadable: try again next time, last kept

  (void)hooks_.emit("changed", {{"why", "external"}});
  hooks_.refresh_agenda();
  auto queued = engine.outbox_count();
  if (queued && *queued > 0) {
    const auto& dir = engine.data_dir();
    // Without a data folder there is no lock to ask; the run finds out itself.
    if (dir.empty() || !sync_lock_busy(dir)) hooks_.wake_sync();
  }
  last_ = *current;
  return true;
}

}  // namespace watcher

namespace lib {

Result<std::unique_ptr<background::Worker>> external_change_watcher(std::shared_ptr<AppState> st, watcher::Hooks hooks,
                                                                    std::chrono::milliseconds period) {
  auto watch = std::make_shared<watcher::ChangeWatch>(std::move(st), std::move(hooks));
  return background::Worker::every("zumbrelcal-ajenos", period, [watch] { (void)watch->check(); });
}

}  // namespace lib
