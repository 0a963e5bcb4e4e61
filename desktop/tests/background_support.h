// background_support.h: what the background tests share: an AppState over a
// real engine in a temporary data folder, event texts with alarms, and a
// recorder of what the background work emitted that tests wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "background/events.h"
#include "state/state.h"
#include "temp_dir.h"

namespace background_test {

// Events, notifications and hook calls in the order they happened; tests
// wait for a condition on them with a deadline, never for a time.
class Recorder {
 public:
  struct Entry {
    std::string name;  // an event name, "notify" or a hook's name
    nlohmann::json payload;
    std::string text;  // the payload as sent, for events sent as text
  };

  void add(std::string name, nlohmann::json payload = nullptr) {
    {
      std::scoped_lock lock(mutex_);
      entries_.push_back({std::move(name), std::move(payload), {}});
    }
    changed_.notify_all();
  }
  background::EmitEvent emitter() {
    return [this](std::string_view name, const nlohmann::json& payload) -> Result<void> {
      add(std::string(name), payload);
      return {};
    };
  }
  // Keeps the text as sent, and its parse as the payload.
  background::EmitText text_emitter() {
    return [this](std::string_view name, std::string text) -> Result<void> {
      {
        std::scoped_lock lock(mutex_);
        entries_.push_back({std::string(name), nlohmann::json::parse(text), text});
      }
      changed_.notify_all();
      return {};
    };
  }
  std::vector<Entry> entries() const {
    std::scoped_lock lock(mutex_);
    return entries_;
  }
  std::vector<Entry> named(const std::string& name) const {
    std::vector<Entry> out;
    for (auto& e : entries())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until at least `count` entries are named `name`; false when the
  // deadline passes first.
  bool wait_for(const std::string& name, std::size_t count,
                std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] {
      std::size_t n = 0;
      for (auto& e : entries_) n += e.name == name;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
};

inline std::string utc_text(tz::Instant at) { return date::format("%Y%m%dT%H%M%SZ", at); }

inline tz::Instant utc(const char* text) {
  std::istringstream in(text);
  tz::Instant at;
  in >> date::parse("%Y-%m-%dT%H:%M:%S", at);
  return at;
}

inline tz::Instant now_seconds() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

// A one-event calendar; `dtstart` is a whole DTSTART line, `extra` more
// lines (each ending in "\r\n") inside the VEVENT.
inline std::string event_text(const std::string& uid, const std::string& summary, const std::string& dtstart,
                              const std::string& extra = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\n" + dtstart +
         "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\n" + extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

inline std::string alarm(const std::string& trigger) {
  return "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:aviso\r\nTRIGGER:" + trigger + "\r\nEND:VALARM\r\n";
}

// An engine on a fresh data folder (key file only, zone `zone`) behind an AppState.
class BackgroundTest : public ::testing::Test {
 protected:
  void open(const char* zone = "UTC") {
    ::setenv("ZENTCAL_KEYRING", "off", 1);
    ::setenv("TZ", zone, 1);
    auto engine = Engine::open(dir_.path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(engine) << engine.error().full_text();
    st_ = std::make_shared<AppState>();
    st_->data_dir = dir_.path();
    st_->engine = std::move(*engine);
  }
  void SetUp() override { open(); }

  Store& store() { return st_->engine->store(); }
  void put_local(const std::string& remote_id, const std::string& ics) {
    auto put = store().put_object("local:personal", remote_id, std::nullopt, ics, Dirty::no);
    ASSERT_TRUE(put) << put.error().full_text();
  }
  void set_setting(const nlohmann::json& patch) {
    auto done = state::settings_patch(*st_, patch);
    ASSERT_TRUE(done) << done.error().full_text();
  }

  TempDir dir_;
  std::shared_ptr<AppState> st_;
};

}  // namespace background_test
