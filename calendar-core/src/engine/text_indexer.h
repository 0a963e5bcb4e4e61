// text_indexer.h: takes the rows the store's word index has not read yet
// into it, then makes the listing briefs (listing_brief.h) the objects lack,
// in the background, a few hundred at a time.
//
// An import or a pull leaves the rows it writes pending in the word index
// (Store::batch_transaction): taking them in costs about as long as writing
// them, and the user should not wait for it. Search already finds pending
// rows, by reading them whole, so this only makes later searches fast.
// Likewise a listing reads the text of an object without a brief: briefs
// only make the first listing of a later start fast.
//
// States, and the transition each makes:
//   idle      no thread                      -- wake()        -> taking
//   taking    (first the pause the wake-up asked for, if any)
//             Store::index_pending(kRowsAStep) until none is left
//             or a step fails (logged once), then likewise
//             Store::fill_briefs(kBriefsAStep), until none is left,
//             a step fails or takes none ->                       waiting
//   waiting   the thread sleeps              -- wake()        -> taking
//   any       the indexer is destroyed: the step under way ends, the thread
//             is joined, what is left stays pending for a later process.
// Each step is one short store transaction, so a command waits for the
// store's lock at most one step long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <thread>

class Store;

class TextIndexer {
 public:
  static constexpr std::size_t kRowsAStep = 400;
  static constexpr std::size_t kBriefsAStep = 200;

  // `store` must outlive the indexer.
  explicit TextIndexer(Store& store) : store_(store) {}
  TextIndexer(const TextIndexer&) = delete;
  TextIndexer& operator=(const TextIndexer&) = delete;
  ~TextIndexer();

  // There may be rows to take in: starts the thread the first time. With
  // `after`, the first step waits that long, so that what the program does
  // first (its start-up reads) does not wait for the store behind it.
  void wake(std::chrono::milliseconds after = std::chrono::milliseconds::zero());
  // Returns once every wake-up so far has been dealt with: nothing is left
  // pending, or a step failed. For benchmarks and tests.
  void wait_until_idle();

 private:
  void run(std::stop_token stop);
  void take_pending_text(const std::stop_token& stop);
  void make_briefs(const std::stop_token& stop);

  Store& store_;
  std::mutex mutex_;  // guards woken_, taking_ and the start of thread_
  std::condition_variable_any woken_cv_;
  std::condition_variable idle_cv_;
  bool woken_ = false;
  bool taking_ = false;  // between a wake-up taken and the wait after it
  std::chrono::steady_clock::time_point not_before_{};  // of the next step
  std::jthread thread_;  // last: joined before the members it uses go
};
