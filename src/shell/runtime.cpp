#include "shell/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/panic.h"
#include "shell/thread.h"

namespace diver::shell {

namespace {

// Work handed to a pool. Its function can be dropped while asio still holds the handler, so
// that what the function captured (often a handle of the app that owns the pool) is released
// when the pool stops instead of when the io_context goes, which would be never for a cycle.
struct Task {
  std::mutex mutex;
  std::function<void()> fn;
  std::list<std::weak_ptr<Task>>::iterator where;
  bool listed = false;  // guarded by the pool's pending lock

  std::function<void()> take() {
    std::lock_guard lock(mutex);
    return std::move(fn);
  }
};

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

  // Registers `fn` as pending; none once the pool has stopped.
  std::shared_ptr<Task> hold(std::function<void()> fn) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::lock_guard lock(pending_mutex_);
    if (stopped_.load()) return nullptr;
    task->where = pending_.insert(pending_.end(), task);
    task->listed = true;
    return task;
  }

  // Takes a held task's function out of the pool's care (empty once taken or dropped).
  std::function<void()> release(const std::shared_ptr<Task>& task) {
    {
      std::lock_guard lock(pending_mutex_);
      if (task->listed) {
        pending_.erase(task->where);
        task->listed = false;
      }
    }
    return task->take();
  }

  // Runs a held task once (a second call, or one after the pool stopped, finds it empty).
  void run_held(const std::shared_ptr<Task>& task) {
    auto fn = release(task);
    if (!fn) return;
    try {
      fn();
    } catch (...) {
      report_current_exception();
    }
  }

  bool post(std::function<void()> fn) {
    auto task = hold(std::move(fn));
    if (!task) return false;
    asio::post(io_, [this, task] { run_held(task); });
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
    // Tasks that never started are dropped now, with everything they hold.
    std::list<std::weak_ptr<Task>> dropped;
    {
      std::lock_guard pending_lock(pending_mutex_);
      for (auto& weak : pending_) {
        if (auto task = weak.lock()) task->listed = false;
      }
      dropped.swap(pending_);
    }
    for (auto& weak : dropped) {
      if (auto task = weak.lock()) (void)task->take();
    }
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
  std::mutex stop_mutex_;
  std::mutex pending_mutex_;
  std::list<std::weak_ptr<Task>> pending_;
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
  auto task = impl_->workers.hold(std::move(fn));
  if (!task) return timer;  // shut down: the timer never fires
  timer->timer.expires_after(delay);
  Pool* workers = &impl_->workers;
  timer->timer.async_wait([self = timer, task, workers](const std::error_code& ec) {
    if (ec || self->cancelled.load()) {
      (void)workers->release(task);
      return;
    }
    workers->run_held(task);
  });
  return timer;
}

void Runtime::shutdown() {
  impl_->workers.stop();
  impl_->blocking.stop();
}

}  // namespace diver::shell
