// parse_cache.h: parsed documents kept by object id, each valid only for the
// exact text it was parsed from.
//
// An entry is (content hash of the text, shared document). A lookup hands a
// document back only when the caller's text has the same hash, so an entry
// stays safe when a row is rewritten by another process or SQLite reuses an
// id after a deletion: the worst a stale entry costs is one more parse.
//
// Invariant P1: the cache lock guards only copies and swaps of entries.
// Parsing, hashing and the destruction of replaced documents happen outside
// it, so two threads may parse the same text at once; both store an equal
// document and the later store wins.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/content_hash.h"

template <class Document>
class ParseCache {
 public:
  using DocumentPtr = std::shared_ptr<const Document>;

  // The document of id when it was parsed from a text of this hash, else null.
  DocumentPtr find(std::int64_t id, std::uint64_t hash) const {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.hash != hash) return nullptr;
    return it->second.document;
  }

  // Stores the document parsed from a text of this hash, replacing any entry.
  void store(std::int64_t id, std::uint64_t hash, DocumentPtr document) {
    Entry old{hash, std::move(document)};
    {
      std::scoped_lock lock(mutex_);
      std::swap(entries_[id], old);
    }
    // `old` now holds the replaced document, released here without the lock.
  }

  void erase(std::int64_t id) {
    Entry old;
    {
      std::scoped_lock lock(mutex_);
      auto it = entries_.find(id);
      if (it == entries_.end()) return;
      old = std::move(it->second);
      entries_.erase(it);
    }
  }

  void clear() {
    std::unordered_map<std::int64_t, Entry> old;
    {
      std::scoped_lock lock(mutex_);
      old.swap(entries_);
    }
  }

  std::size_t size() const {
    std::scoped_lock lock(mutex_);
    return entries_.size();
  }

  // The read path: a hit returns the cached document; a miss parses the text
  // with no lock held and stores the result. `parse` takes the text and
  // returns a DocumentPtr, null when the text cannot be read; a failure is
  // not cached, so an unreadable text is parsed again at every call.
  template <class Parse>
  DocumentPtr get(std::int64_t id, std::string_view text, Parse&& parse) {
    const std::uint64_t hash = content_hash::of(text);
    if (DocumentPtr hit = find(id, hash)) return hit;
    DocumentPtr parsed = parse(text);
    if (parsed) store(id, hash, parsed);
    return parsed;
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    DocumentPtr document;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, Entry> entries_;
};
