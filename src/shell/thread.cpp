#include "shell/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <utility>

#include "shell/panic.h"

namespace diver::shell {
namespace {

// The kernel keeps 16 bytes of a thread's name, the terminating NUL included.
constexpr std::size_t kKernelNameBytes = 15;

thread_local std::string t_name;

// Cuts `name` to the kernel's limit without splitting a UTF-8 sequence.
std::string kernel_name(const std::string& name) {
  if (name.size() <= kKernelNameBytes) return name;
  std::size_t end = kKernelNameBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

struct Start {
  std::string name;
  std::function<void()> body;
};

void* run_named(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_current_thread_name(start->name);
  try {
    start->body();
  } catch (const Panic&) {
    // Reported where it was thrown; it ends only this thread.
  } catch (...) {
    report_current_exception();
  }
  return nullptr;
}

}  // namespace

std::string current_thread_name() {
  if (!t_name.empty()) return t_name;
  return is_main_thread() ? "main" : "unnamed";
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
  // The main thread's kernel name is the process name that ps and pkill show: leave it.
  if (is_main_thread()) return;
  // The kernel name only helps debuggers and ps; failing to set it changes nothing else.
  (void)::pthread_setname_np(::pthread_self(), kernel_name(name).c_str());
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(std::exchange(other.handle_, {})) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    if (handle_) ::pthread_detach(*handle_);
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (handle_) ::pthread_detach(*handle_);
}

void NamedThread::join() {
  if (!handle_) panic("join of a thread that is not joinable");
  ::pthread_join(*handle_, nullptr);
  handle_.reset();
}

void NamedThread::detach() {
  if (!handle_) panic("detach of a thread that is not joinable");
  ::pthread_detach(*handle_);
  handle_.reset();
}

std::expected<NamedThread, std::string> spawn_named_thread(ThreadOptions options,
                                                           std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(std::system_category().message(rc));
  }
  if (options.stack_size > 0) {
    if (int rc = ::pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
      ::pthread_attr_destroy(&attr);
      return std::unexpected(std::system_category().message(rc));
    }
  }
  auto start = std::make_unique<Start>(Start{std::move(options.name), std::move(body)});
  pthread_t handle;
  int rc = ::pthread_create(&handle, &attr, &run_named, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::system_category().message(rc));
  start.release();  // the thread owns it now
  return NamedThread(handle);
}

}  // namespace diver::shell
