#include "shell/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/panic.h"
#include "shell/thread.h"

namespace diver::shell {

namespace {

// One io_context served by a fixed set of named threads.
class Pool {
 public:
  Pool(std::size_t threads, const std::string& name) : guard_(asio::make_work_guard(io_)) {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this, name] {
        set_current_thread_name(name);
        io_.run();
      });
    }
  }
  ~Pool() { stop(); }

  bool post(std::function<void()> task) {
    if (stopped_.load()) return false;
    asio::post(io_, [task = std::move(task)] {
      try {
        task();
      } catch (...) {
        report_current_exception();
      }
    });
    return true;
  }

  asio::io_context& io() { return io_; }

  void stop() {
    std::lock_guard lock(stop_mutex_);
    if (stopped_.exchange(true)) return;
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) {
          t.detach();  // a pool thread shutting its own pool down cannot join itself
        } else {
          t.join();
        }
      }
    }
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
  std::mutex stop_mutex_;
};

// The pending wait keeps the timer alive, so dropping the handle does not cancel it.
class AsioTimer final : public Runtime::Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  explicit AsioTimer(asio::io_context& io) : timer(io) {}
  void cancel() override {
    cancelled.store(true);
    asio::post(timer.get_executor(), [self = shared_from_this()] { self->timer.cancel(); });
  }
  asio::steady_timer timer;
  std::atomic<bool> cancelled{false};
};

}  // namespace

struct Runtime::Impl {
  Impl(Options options)
      : workers(options.workers, "worker"), blocking(options.blocking, "blocking") {}
  Pool workers;
  Pool blocking;
};

Runtime::Runtime() : Runtime(Options{}) {}
Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(options)) {}
Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task) { return impl_->workers.post(std::move(task)); }

bool Runtime::spawn_blocking(std::function<void()> task) {
  return impl_->blocking.post(std::move(task));
}

std::shared_ptr<Runtime::Timer> Runtime::after(std::chrono::nanoseconds delay,
                                               std::function<void()> fn) {
  auto timer = std::make_shared<AsioTimer>(impl_->workers.io());
  timer->timer.expires_after(delay);
  timer->timer.async_wait([self = timer, fn = std::move(fn)](const std::error_code& ec) {
    if (ec || self->cancelled.load()) return;
    try {
      fn();
    } catch (...) {
      report_current_exception();
    }
  });
  return timer;
}

void Runtime::shutdown() {
  impl_->workers.stop();
  impl_->blocking.stop();
}

}  // namespace diver::shell
