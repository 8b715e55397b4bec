/*
 * Runs one thread that drains a single queue of watch events and jobs, so both take effect in
 * arrival order. Callers append under the mutex and wake the thread, which gathers neighbouring
 * events into a batch and hands it to the apply callback, or runs one job and reports through its
 * promise. The mutex guards the queue and the stop flag, and is released while callbacks and jobs
 * run. Stopping discards the queue and answers waiting callers with false.
 */
#include "files/watcher/change_writer.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/thread.h"

namespace diver::files::watcher {

namespace {

// Holds either an event or a job with its promise; an empty event marks a job.
struct Item {
  std::optional<WatchEvent> event;
  std::function<void()> job;
  std::shared_ptr<std::promise<bool>> done;  // with a job: whether it ran
};

}  // namespace

// Everything the thread uses lives here, held by the thread itself, so a writer dropped on its
// own thread (the last handle of the application let go there) can detach safely.
struct ChangeWriter::Shared {
  ApplyBatch apply;
  Options options;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Item> queue;
  bool stop = false;
  std::thread::id thread_id;
  shell::NamedThread thread;

  void run() {
    while (true) {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      // Stop is tested before the queue, so nothing queued is started once the writer is halted.
      if (stop) return;
      if (!queue.front().event) {
        Item item = std::move(queue.front());
        queue.pop_front();
        // The job may push events or call run_in_order itself; both lock this non-recursive mutex.
        lock.unlock();
        item.job();
        item.done->set_value(true);
        continue;
      }
      // Gather a burst: everything that arrives within the window, up to the next job.
      const auto deadline = std::chrono::steady_clock::now() + options.window;
      std::vector<WatchEvent> batch;
      while (batch.size() < options.max_batch && !stop) {
        if (queue.empty()) {
          // The deadline counts only while the queue is empty; waiting events are taken even after
          // it. With the default limit, 4500 events queued at once become batches of 2000, 2000
          // and 500.
          if (!wake.wait_until(lock, deadline, [&] { return stop || !queue.empty(); })) break;
          continue;
        }
        // The job stays at the front and runs on the next round, after this batch is applied.
        if (!queue.front().event) break;
        batch.push_back(std::move(*queue.front().event));
        queue.pop_front();
      }
      if (stop) return;
      lock.unlock();
      // Called unlocked, since the stopping check takes the mutex and pushes must not wait for the
      // database.
      apply(batch, [this] {
        std::lock_guard stopping(mutex);
        return stop;
      });
      lock.lock();
      // New pushes do not cut the pause short, because the predicate looks at stop alone.
      if (!queue.empty()) wake.wait_for(lock, options.yield, [&] { return stop; });
    }
  }

  void halt() {
    std::deque<Item> dropped;
    {
      std::lock_guard lock(mutex);
      stop = true;
      dropped.swap(queue);
    }
    wake.notify_all();
    // Each waiting caller needs an answer: a promise destroyed without a value would make its
    // get() throw.
    for (Item& item : dropped)
      if (item.done) item.done->set_value(false);
  }
};

ChangeWriter::ChangeWriter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::expected<std::shared_ptr<ChangeWriter>, std::string> ChangeWriter::start(ApplyBatch apply,
                                                                              Options options) {
  auto shared = std::make_shared<Shared>();
  shared->apply = std::move(apply);
  shared->options = options;
  std::lock_guard lock(shared->mutex);  // the thread waits until its handle is stored
  auto thread = shell::spawn_named_thread({.name = "index-writer"}, [shared] {
    {
      std::lock_guard started(shared->mutex);
      shared->thread_id = std::this_thread::get_id();
    }
    shared->run();
  });
  if (!thread) return std::unexpected(thread.error());
  shared->thread = std::move(*thread);
  return std::shared_ptr<ChangeWriter>(new ChangeWriter(std::move(shared)));
}

ChangeWriter::~ChangeWriter() {
  shared_->halt();
  bool own_thread;
  {
    std::lock_guard lock(shared_->mutex);
    // A thread cannot join itself, so the last handle released inside a job or batch takes the
    // detach path.
    own_thread = shared_->thread_id == std::this_thread::get_id();
  }
  if (!shared_->thread.joinable()) return;
  if (own_thread)
    shared_->thread.detach();
  else
    shared_->thread.join();
}

void ChangeWriter::push(WatchEvent event) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stop) return;
    shared_->queue.push_back(Item{std::move(event), {}, {}});
  }
  shared_->wake.notify_one();
}

std::vector<WatchEvent> ChangeWriter::queued_events() const {
  std::vector<WatchEvent> events;
  std::lock_guard lock(shared_->mutex);
  for (const Item& item : shared_->queue)
    if (item.event) events.push_back(*item.event);
  return events;
}

bool ChangeWriter::run_in_order(const std::function<void()>& job) {
  auto done = std::make_shared<std::promise<bool>>();
  auto ran = done->get_future();
  {
    std::lock_guard lock(shared_->mutex);
    // Tested under the same lock as the push, so a job is either refused here or seen by halt,
    // never left unanswered.
    if (shared_->stop) return false;
    if (shared_->thread_id == std::this_thread::get_id()) {
      // Already in order: the writer itself asks.
      done.reset();
    } else {
      shared_->queue.push_back(Item{std::nullopt, job, done});
    }
  }
  // Queuing from the writer's own thread would wait for itself forever, so the job runs here,
  // after the lock is released.
  if (!done) {
    job();
    return true;
  }
  shared_->wake.notify_one();
  // Blocks until the job has run (true) or halt has dropped it (false); a job already started
  // still finishes.
  return ran.get();
}

}  // namespace diver::files::watcher
