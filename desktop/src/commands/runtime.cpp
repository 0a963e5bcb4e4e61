#include "commands/runtime.h"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "base/log.h"

namespace commands {

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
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
  for (std::thread& t : impl_->threads) {
    // Dropped by one of its own tasks (the last reference went with it):
    // that thread ends by itself once the task returns.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->io, [task = std::move(task)] {
    // A task is a command body: its failures are answers, never exceptions;
    // one that escapes anyway must not take the pool's thread with it.
    try {
      task();
    } catch (const std::exception& e) {
      zlog::module("zentcal::commands")->error("tarea: {}", e.what());
    }
  });
}

}  // namespace commands
