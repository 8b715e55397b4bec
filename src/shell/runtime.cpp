#include "shell/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "shell/panic.h"
#include "shell/thread.h"

namespace diver::shell {

namespace {

using Clock = std::chrono::steady_clock;

using log::kRuntimeTarget;

thread_local const std::string* t_failure = nullptr;

// The text of the exception being handled; none when it is no std::exception.
std::optional<std::string> handled_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

class Pool;
// The pool whose thread this is, and the worker pool that counts this thread's waits.
thread_local Pool* t_own_pool = nullptr;
thread_local Pool* t_worker_pool = nullptr;
thread_local int t_wait_depth = 0;
// The stop of the runtime whose pool thread this is.
thread_local std::stop_token t_stop;
// The name of the task this pool thread runs: work it hands on without a name of its own goes by
// it, so the shutdown names the command behind a blocking piece.
thread_local std::string t_task_name;

// A queued task and the name it goes by when the shutdown has to leave it running.
struct Job {
  std::function<void()> fn;
  std::string name;
};

// A set of threads serving one queue. The thread count moves with demand: a task queued while
// no thread is idle starts one (a worker pool only while fewer than `keep` of its threads are
// outside managed waits), and threads beyond what the pool keeps end after `keep_alive` idle.
class Pool {
 public:
  struct Config {
    std::string name;
    std::size_t keep = 1;
    std::size_t max = 1;
    std::chrono::nanoseconds keep_alive{};
    bool compensates = false;  // a worker pool: threads inside managed waits do not count
    std::stop_token stop;      // the runtime's stop, handed to every thread of the pool
  };

  explicit Pool(Config config) : config_(std::move(config)) {
    config_.max = std::max(config_.max, std::max<std::size_t>(config_.keep, 1));
    if (!config_.compensates) return;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < config_.keep; ++i) start_thread_locked();
  }
  ~Pool() {
    close();
    join(std::nullopt);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  bool post(std::function<void()> fn, std::string name = {}) {
    std::list<std::thread> dead;
    std::optional<std::string> warning;
    bool taken = true;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if (name.empty()) name = t_task_name;
      queue_.push_back(Job{std::move(fn), std::move(name)});
      call_thread_locked();
      if (threads_ == 0) {
        // No thread came and none is there to come back for it: it would wait for good.
        queue_.pop_back();
        taken = false;
      }
      dead.swap(finished_);
      warning = std::exchange(warning_, std::nullopt);
    }
    if (warning) log::warn(kRuntimeTarget, "{}", *warning);
    for (auto& thread : dead) thread.join();
    return taken;
  }

  void enter_wait() {
    std::lock_guard lock(mutex_);
    ++blocked_;
    if (!queue_.empty()) call_thread_locked();
  }
  void leave_wait() {
    std::lock_guard lock(mutex_);
    --blocked_;
  }

  void add_counts(Runtime::Counts& counts) const {
    std::lock_guard lock(mutex_);
    if (config_.compensates) {
      counts.workers = threads_;
      counts.blocked_workers = blocked_;
    } else {
      counts.blocking = threads_;
    }
    counts.queued += queue_.size();
  }

  // Takes no more work; the queued tasks are handed back (to be released outside any lock).
  std::deque<Job> close() {
    std::deque<Job> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    return dropped;
  }

  // After close: waits for the running tasks (until `deadline`, when there is one) and joins
  // every thread that ended. A thread of the pool that closes it cannot wait for itself; it ends
  // on its own when its task returns. Threads still running at the deadline are detached and
  // named in `left`; the pool must then outlive them (it is never destroyed).
  void join(std::optional<Clock::time_point> deadline, std::vector<std::string>* left = nullptr) {
    const bool inside = t_own_pool == this;
    const std::size_t own = inside ? 1u : 0u;
    std::list<std::thread> dead;
    {
      std::unique_lock lock(mutex_);
      auto done = [&] { return threads_ == own; };
      if (deadline) {
        ended_.wait_until(lock, *deadline, done);
      } else {
        ended_.wait(lock, done);
      }
      dead.swap(finished_);
      for (auto& thread : running_) {
        if (!thread.joinable()) continue;
        const bool self = thread.get_id() == std::this_thread::get_id();
        if (!self && left != nullptr) {
          auto task = busy_.find(thread.get_id());
          left->push_back(task == busy_.end() || task->second.empty()
                              ? config_.name
                              : fmt::format("{} ({})", config_.name, task->second));
        }
        if (self || !done()) thread.detach();
      }
    }
    for (auto& thread : dead)
      if (thread.joinable()) thread.join();
  }

 private:
  // Makes sure a thread comes for the queue's newest task: an idle one, or a new one while the
  // pool may grow. Otherwise the task waits for a busy thread to finish.
  void call_thread_locked() {
    if (closed_) return;
    if (idle_ > wakeups_) {
      ++wakeups_;
      wake_.notify_one();
      return;
    }
    if (config_.compensates && threads_ - blocked_ >= config_.keep) return;
    if (threads_ >= config_.max) {
      if (!cap_reported_) {
        cap_reported_ = true;
        warning_ = fmt::format(
            "[desktop] the {} pool has reached its cap of {} threads; queued work waits for a "
            "busy thread",
            config_.name, config_.max);
      }
      return;
    }
    start_thread_locked();
  }

  void start_thread_locked() {
    auto where = running_.emplace(running_.end());
    ++threads_;
    try {
      *where = std::thread([this, where] { serve(where); });
    } catch (const std::system_error& failure) {
      // No thread to be had: the queue is served by the threads there are.
      --threads_;
      running_.erase(where);
      if (!start_reported_) {
        start_reported_ = true;
        warning_ =
            fmt::format("[desktop] could not start a {} thread: {}", config_.name, failure.what());
      }
    }
  }

  bool surplus_locked() const {
    const std::size_t counted = config_.compensates ? threads_ - blocked_ : threads_;
    return counted > config_.keep;
  }

  void serve(std::list<std::thread>::iterator where) {
    t_own_pool = this;
    t_stop = config_.stop;
    if (config_.compensates) t_worker_pool = this;
    set_current_thread_name(config_.name);
    std::unique_lock lock(mutex_);
    while (true) {
      if (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        t_task_name = job.name;
        busy_[std::this_thread::get_id()] = std::move(job.name);
        lock.unlock();
        run_reported(std::move(job.fn));
        t_task_name.clear();
        lock.lock();
        busy_.erase(std::this_thread::get_id());
        continue;
      }
      if (closed_) break;
      ++idle_;
      const bool called =
          wake_.wait_for(lock, config_.keep_alive, [&] { return wakeups_ > 0 || closed_; });
      --idle_;
      if (wakeups_ > 0) {
        --wakeups_;
        continue;
      }
      if (closed_) break;
      if (!called && surplus_locked()) break;
    }
    --threads_;
    finished_.splice(finished_.end(), running_, where);
    ended_.notify_all();
  }

  Config config_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Job> queue_;
  std::map<std::thread::id, std::string> busy_;  // the task each busy thread runs
  std::optional<std::string> warning_;           // to be logged outside the lock
  bool cap_reported_ = false;
  bool start_reported_ = false;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t wakeups_ = 0;  // idle threads called for a task and not yet awake
  std::size_t blocked_ = 0;
  bool closed_ = false;
  std::list<std::thread> running_;
  std::list<std::thread> finished_;  // ended threads, joined by the next post or by join()
};

class PoolTimer final : public Runtime::Timer {
 public:
  explicit PoolTimer(std::function<void()> fn) : fn_(std::move(fn)) {}
  void cancel() override { (void)take(); }
  std::function<void()> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(fn_, nullptr);
  }

 private:
  std::mutex mutex_;
  std::function<void()> fn_;
};

// One thread that hands due timers to the workers.
class Timers {
 public:
  explicit Timers(Pool& workers) : workers_(workers) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Timers() { stop(); }
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  std::shared_ptr<Runtime::Timer> add(std::chrono::nanoseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<PoolTimer>(std::move(fn));
    const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) {
        due_.push(Entry{due, next_++, timer});
        wake_.notify_one();
        return timer;
      }
    }
    timer->cancel();  // shut down: it never fires
    return timer;
  }

  void stop() {
    std::vector<std::shared_ptr<PoolTimer>> dropped;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      while (!due_.empty()) {
        dropped.push_back(due_.top().timer);
        due_.pop();
      }
      wake_.notify_all();
    }
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    for (auto& timer : dropped) timer->cancel();
  }

 private:
  struct Entry {
    Clock::time_point due;
    std::uint64_t order;
    std::shared_ptr<PoolTimer> timer;
    bool operator>(const Entry& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };

  void serve() {
    set_current_thread_name("timer");
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto due = due_.top().due;
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      auto timer = due_.top().timer;
      due_.pop();
      lock.unlock();
      if (auto fn = timer->take()) (void)workers_.post(std::move(fn));
      timer.reset();
      lock.lock();
    }
  }

  Pool& workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> due_;
  std::uint64_t next_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

void run_reported(std::function<void()> task) {
  std::optional<std::string> failure;
  try {
    task();
  } catch (...) {
    report_current_exception();
    failure = handled_exception_text().value_or("(no message)");
  }
  if (!failure) return;
  const std::string* outer = t_failure;
  t_failure = &*failure;
  task = nullptr;
  t_failure = outer;
}

std::stop_token current_stop_token() { return t_stop; }

StopTokenScope::StopTokenScope(std::stop_token token)
    : outer_(std::exchange(t_stop, std::move(token))) {}
StopTokenScope::~StopTokenScope() { t_stop = std::move(outer_); }

namespace {
[[maybe_unused]] void report_blocking_io(std::string_view what) {
  std::fprintf(stderr, "blocking file-system work on a worker outside a managed wait: %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}
#ifdef NDEBUG
constexpr BlockingIoHandler kDefaultBlockingIoHandler = nullptr;
#else
constexpr BlockingIoHandler kDefaultBlockingIoHandler = report_blocking_io;
#endif
std::atomic<BlockingIoHandler> g_blocking_io_handler{kDefaultBlockingIoHandler};
}  // namespace

bool on_worker_outside_wait() { return t_worker_pool != nullptr && t_wait_depth == 0; }

void check_blocking_io(std::string_view what) {
  if (!on_worker_outside_wait()) return;
  if (BlockingIoHandler handler = g_blocking_io_handler.load()) handler(what);
}

void set_blocking_io_handler(BlockingIoHandler handler) {
  g_blocking_io_handler.store(handler != nullptr ? handler : kDefaultBlockingIoHandler);
}

std::optional<std::string> failed_task_message() {
  if (t_failure == nullptr) return std::nullopt;
  return *t_failure;
}

BlockingWait::BlockingWait() {
  Pool* pool = t_worker_pool;
  if (pool == nullptr) return;
  if (t_wait_depth++ > 0) return;
  pool->enter_wait();
  pool_ = pool;
}

BlockingWait::~BlockingWait() {
  if (t_worker_pool == nullptr) return;
  --t_wait_depth;
  if (pool_ != nullptr) static_cast<Pool*>(pool_)->leave_wait();
}

struct Runtime::Impl {
  explicit Impl(const Options& options)
      : workers(Pool::Config{"worker", std::max<std::size_t>(options.workers, 1),
                             options.max_threads, options.keep_alive, true, stop.get_token()}),
        blocking(Pool::Config{"blocking", options.blocking, options.max_threads, options.keep_alive,
                              false, stop.get_token()}),
        timers(workers) {}
  std::stop_source stop;
  Pool workers;
  Pool blocking;
  Timers timers;
  std::mutex shutdown_mutex;
  bool abandoned = false;
};

Runtime::Runtime() : Runtime(Options{}) {}
Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(options)) {}
Runtime::~Runtime() {
  shutdown();
  if (!abandoned()) return;
  // Threads left running still use the pools: the memory goes with the process, kept where
  // leak checkers see it held.
  static std::mutex kept_mutex;
  static auto* kept = new std::vector<Impl*>();
  std::lock_guard lock(kept_mutex);
  kept->push_back(impl_.release());
}

bool Runtime::spawn(std::function<void()> task, std::string name) {
  return impl_->workers.post(std::move(task), std::move(name));
}

bool Runtime::spawn_blocking(std::function<void()> task, std::string name) {
  return impl_->blocking.post(std::move(task), std::move(name));
}

std::shared_ptr<Runtime::Timer> Runtime::after(std::chrono::nanoseconds delay,
                                               std::function<void()> fn) {
  return impl_->timers.add(delay, std::move(fn));
}

Runtime::Counts Runtime::counts() const {
  Counts counts;
  impl_->workers.add_counts(counts);
  impl_->blocking.add_counts(counts);
  return counts;
}

std::stop_token Runtime::stop_token() const { return impl_->stop.get_token(); }

void Runtime::request_stop() { impl_->stop.request_stop(); }

void Runtime::shutdown() { (void)shutdown_until(std::nullopt); }

std::vector<std::string> Runtime::shutdown(std::chrono::nanoseconds limit) {
  return shutdown_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(limit));
}

std::vector<std::string> Runtime::shutdown_until(std::optional<Clock::time_point> deadline) {
  std::lock_guard once(impl_->shutdown_mutex);
  if (impl_->abandoned) return {};
  request_stop();
  impl_->timers.stop();
  // Both pools close before either is waited for, so that a running task waiting for queued
  // work learns at once that the work was dropped.
  auto dropped_tasks = impl_->workers.close();
  auto dropped_blocking = impl_->blocking.close();
  dropped_blocking.clear();
  dropped_tasks.clear();
  std::vector<std::string> left;
  impl_->workers.join(deadline, &left);
  impl_->blocking.join(deadline, &left);
  if (!left.empty()) impl_->abandoned = true;
  return left;
}

bool Runtime::abandoned() const {
  std::lock_guard lock(impl_->shutdown_mutex);
  return impl_->abandoned;
}

}  // namespace diver::shell
