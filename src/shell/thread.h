// Thread names and named threads.
//
// Panic reports name the thread they happen on, so every thread the program starts gets a name:
// the entry names the main thread "main", pools name their workers, and `spawn_named_thread`
// names the long-running threads (ball-motion, window-mode, …).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace diver::shell {

// The current thread's name; "main" for the process's main thread until it is named otherwise,
// "unnamed" for any other thread without a name.
std::string current_thread_name();

// Names the current thread (also as the kernel's thread name, cut to 15 bytes).
void set_current_thread_name(const std::string& name);

struct ThreadOptions {
  std::string name;
  std::size_t stack_size = 0;  // 0: the system default
};

// A thread started by `spawn_named_thread`. std::thread cannot be given a stack size, so this
// wraps the POSIX thread. Unlike std::thread, dropping a handle that was neither joined nor
// detached detaches the thread: the long-running threads are started and left to run.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();

  bool joinable() const { return handle_.has_value(); }
  // Waits for the thread to end. Only on a joinable handle.
  void join();
  // Lets the thread run on its own. Only on a joinable handle.
  void detach();

 private:
  friend std::expected<NamedThread, std::string> spawn_named_thread(ThreadOptions,
                                                                    std::function<void()>);
  explicit NamedThread(pthread_t handle) : handle_(handle) {}

  std::optional<pthread_t> handle_;
};

// Starts a joinable thread running `body` under `options.name`. A panic or an uncaught exception
// in `body` is reported through the panic hook and ends only that thread. Fails with the system's
// error text when the thread cannot be created.
[[nodiscard]] std::expected<NamedThread, std::string> spawn_named_thread(
    ThreadOptions options, std::function<void()> body);

}  // namespace diver::shell
