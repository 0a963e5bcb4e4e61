// runtime.h: the asynchronous runtime that runs the commands which may wait
// on the network, the keyring or a lock (add an account, synchronise, answer
// an invitation): a small pool of threads "zumbrelcal-cmd" over one Asio
// io_context, so the main thread never waits for them.
//
// A task answers its invocation through the invocation's reply, which hands
// the answer to the GTK main context itself (shell::Reply); tasks touch no
// GTK or WebKit object. Tasks run concurrently and in no promised order;
// what must not overlap (two runs of one account) is serialised by the
// engine's locks, not here.
//
// A task that may wait long (a sign-in, a download, a wait for sync.lock)
// goes to `spawn_long` and gets a thread of its own, so the pool's few
// threads stay free for the others.
//
// Dropping the runtime stops taking tasks, lets the running ones finish and
// joins the threads, the long tasks' included; tasks still queued are
// dropped unrun.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace commands {

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 3);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues the task for a thread of the pool; safe from any thread.
  void spawn(std::function<void()> task);
  // Runs the task at once on a new thread "zumbrelcal-cmdl"; safe from any
  // thread. Threads of finished tasks are joined as new ones start.
  void spawn_long(std::function<void()> task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace commands
