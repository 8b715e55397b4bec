#include "shell/panic.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "shell/thread.h"

namespace diver::shell {
namespace {

std::mutex g_hook_mutex;
PanicHook g_hook = default_panic_report;

// Set while this thread runs the hook, so a hook that panics itself ends in the plain report
// instead of calling itself again without end.
thread_local bool t_reporting = false;

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void terminate_with_report() {
  if (std::current_exception()) {
    report_current_exception();
  } else {
    const auto where = std::source_location::current();
    report_panic(PanicInfo{current_thread_name(), where.file_name(), where.line(), where.column(),
                           "terminate called"});
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mutex);
  PanicHook previous = std::move(g_hook);
  g_hook = hook ? std::move(hook) : PanicHook(default_panic_report);
  return previous;
}

void default_panic_report(const PanicInfo& info) {
  // One write, so that reports of several threads do not mix within a line.
  const std::string text =
      fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", info.thread_name, info.file, info.line,
                  info.column, info.message.value_or("(no message)"));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void report_panic(const PanicInfo& info) {
  if (t_reporting) {
    default_panic_report(info);
    return;
  }
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  struct Reporting {
    Reporting() { t_reporting = true; }
    ~Reporting() { t_reporting = false; }
  } reporting;
  hook(info);
}

void panic(std::string message, std::source_location where) {
  report_panic(
      PanicInfo{current_thread_name(), where.file_name(), where.line(), where.column(), message});
  throw Panic(std::move(message));
}

void report_current_exception(std::source_location where) {
  try {
    PanicInfo info{current_thread_name(), where.file_name(), where.line(), where.column(), {}};
    try {
      const std::exception_ptr current = std::current_exception();
      if (current) std::rethrow_exception(current);
    } catch (const Panic&) {
      return;
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (...) {
    }
    report_panic(info);
  } catch (...) {
    // Reporting must not throw from inside a catch block; a failed report is lost.
  }
}

void install_terminate_report() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_terminate = std::set_terminate(terminate_with_report); });
}

}  // namespace diver::shell
