#include "update/updater.h"

#include <chrono>

#include "base/log.h"
#include "update/versions.h"
#include "utf8.h"

namespace update {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string choose_feed_url(const std::optional<std::string>& override_value, const std::string& builtin) {
  if (override_value && suite::utf8::is_valid(*override_value) && url_allowed(*override_value)) return *override_value;
  return builtin;
}

std::shared_ptr<Updater> Updater::create(std::filesystem::path data_dir, std::string version,
                                         std::optional<std::string> kind, Listener listener, Options options) {
  return std::shared_ptr<Updater>(
      new Updater(std::move(data_dir), std::move(version), std::move(kind), std::move(listener), std::move(options)));
}

Updater::Updater(std::filesystem::path data_dir, std::string version, std::optional<std::string> kind,
                 Listener listener, Options options)
    : data_dir_(std::move(data_dir)),
      version_(std::move(version)),
      kind_(std::move(kind)),
      listener_(std::move(listener)),
      options_(std::move(options)) {}

UpdateState Updater::status() const {
  std::scoped_lock lock(state_mutex_);
  return state_;
}

void Updater::set_status(UpdateState next) {
  {
    std::scoped_lock lock(state_mutex_);
    state_ = std::move(next);
  }
  if (listener_) listener_(*this);  // P1: outside the state lock
}

std::optional<UpdateManifest> Updater::last_manifest() const {
  std::scoped_lock lock(manifest_mutex_);
  return manifest_;
}

UpdateState Updater::check(std::string_view lang) {
  const UpdateState current = status();
  // No check while a package is on its way or waits to be installed.
  if (std::holds_alternative<Downloading>(current) || std::holds_alternative<Ready>(current)) return current;
  std::unique_lock operation(operation_, std::try_to_lock);
  if (!operation.owns_lock()) return status();  // P2: another check or a download runs
  return run_check(lang);
}

UpdateState Updater::run_check(std::string_view lang) {
  const auto clock = options_.clock ? options_.clock : now_ms;
  // The Windows store updates its packages itself.
  if (kind_ == "msix") {
    return enter(UpToDate{clock()});
  }
  set_status(Checking{});
  if (options_.feed_url.empty()) {
    // A build given no feed address has nowhere to look.
    const std::string text = "sin dirección del canal de actualizaciones";
    zlog::module("zentcal::update")->warn("actualizaciones: {}", text);
    return enter(Failed{text});
  }
  auto body = fetch_feed(options_.feed_url, options_.fetch);
  auto manifest = body ? verify_envelope(*body, options_.feed_url, options_.keys) : forward_error(body);
  if (!manifest) {
    // Shown and sent as JSON text: a header or a library's message may hold
    // bytes that are not UTF-8.
    const std::string text = suite::utf8::lossy(manifest.error().full_text());
    zlog::module("zentcal::update")->warn("actualizaciones: {}", text);
    return enter(Failed{text});  // P3: the last manifest stays
  }
  {
    std::scoped_lock lock(manifest_mutex_);
    manifest_ = *manifest;  // kept whether or not it is newer
  }
  if (compare_versions(manifest->version, version_) != std::strong_ordering::greater) {
    return enter(UpToDate{clock()});
  }
  Available available{.version = manifest->version,
                      .notes = notes_for(manifest->notes, lang).value_or(std::string()),
                      .kind = select_package(kind_, *manifest),
                      .page = manifest->page,
                      .size = std::nullopt};
  if (available.kind) available.size = manifest->downloads.at(*available.kind).size;
  return enter(std::move(available));
}

UpdateState Updater::enter(UpdateState next) {
  set_status(next);
  return next;  // the state this call set, even if another has replaced it since
}

}  // namespace update
