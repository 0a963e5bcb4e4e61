// import_sources.h: the source objects behind the drafts of import
// previews.
//
// A preview offers each imported object to the user as a draft, which shows
// only what the editor can show (the master's texts, times, rule and
// alarms). What the import then creates must be the object as the file gave
// it: master and overrides, exception and extra dates, status, attendees'
// answers and every property the model does not know. So the engine keeps
// the object's text here under a key that the preview's draft carries, and
// the import takes the object from here, never from the page: a key names
// only a text this process read from a file the user imported, and a key
// that names nothing (forgotten, or made up) makes the draft a plain draft.
//
// The keys are the content hashes of the texts, so the same object imported
// twice has one entry. Entries go oldest first once their texts pass
// kMaxBytes together; a preview as large as the limit keeps its newest
// objects. Safe from any thread: one lock, held to copy a text in or out.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ical/document.h"

class ImportSources {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{96} << 20;

  // The text an object is kept as: its events and the VTIMEZONEs the file
  // gave for them, no calendar-level property or method. Safe to write on
  // any thread, and to keep on another.
  static std::string text_of(const VCalendar& object);
  // Keeps that text of an object; gives its key. The text is copied, so
  // what is kept lies in the memory of the thread that keeps it.
  std::string keep(std::string_view text);
  // The text kept under `key`; none when it is not (or no longer) kept.
  std::optional<std::string> find(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  using Texts = std::map<std::string, std::string, std::less<>>;
  Texts texts_;
  // The entries, oldest first; a map's iterators stay valid while others
  // come and go, and a large import would otherwise hold every key twice.
  std::deque<Texts::iterator> order_;
  std::size_t bytes_ = 0;
};
