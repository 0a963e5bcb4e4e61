#include "commands/runtime.h"

#include <pthread.h>

#include <atomic>
#include <list>
#include <mutex>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "base/log.h"

namespace commands {

namespace {

// A task's failures are answers, never exceptions; one that escapes anyway
// must not take its thread, or the process, with it.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    zlog::module("zentcal::commands")->error("tarea: {}", e.what());
  }
}

// Joins a thread, unless it is the calling one (the runtime dropped by one
// of its own tasks, the last reference gone with it): that one ends by
// itself once the task returns.
void join_or_detach(std::thread& t) {
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else if (t.joinable()) {
    t.join();
  }
}

}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;

  // The long tasks' threads, each with the flag its task sets on return.
  struct Long {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex long_mutex;  // guards long_threads
  std::list<Long> long_threads;
};

Runtime::Runtime(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([io = &impl_->io] {
      pthread_setname_np(pthread_self(), "zumbrelcal-cmd");
      io->run();
    });
  }
}

Runtime::~Runtime() {
  impl_->work.reset();
  impl_->io.stop();
  for (std::thread& t : impl_->threads) join_or_detach(t);
  std::list<Impl::Long> long_threads;
  {
    std::scoped_lock lock(impl_->long_mutex);
    long_threads.swap(impl_->long_threads);
  }
  for (Impl::Long& t : long_threads) join_or_detach(t.thread);
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->io, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_long(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([task = std::move(task), done] {
    pthread_setname_np(pthread_self(), "zumbrelcal-cmdl");
    run_guarded(task);
    done->store(true);
  });
  std::list<Impl::Long> finished;
  {
    std::scoped_lock lock(impl_->long_mutex);
    for (auto it = impl_->long_threads.begin(); it != impl_->long_threads.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), impl_->long_threads, it);
      it = next;
    }
    impl_->long_threads.push_back({std::move(thread), std::move(done)});
  }
  // Outside the lock: each of these has returned from its task already.
  for (Impl::Long& t : finished) join_or_detach(t.thread);
}

}  // namespace commands
