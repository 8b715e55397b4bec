// Fatal reports ("panics") and the hook chain they pass through.
//
// A panic is a broken invariant or an unrecoverable start-up failure. `panic()` builds a
// `PanicInfo`, hands it to the installed hook (which normally logs it and then calls the hook it
// replaced) and throws `Panic`, which ends the current thread's work: named threads and pool
// tasks catch it quietly, the main thread's entry turns it into exit code 101.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace diver::shell {

struct PanicInfo {
  std::string thread_name;  // "main", a named thread's name, or "unnamed"
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;  // none when the payload was not text
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` and returns the hook that was installed before (the default report on
// standard error when none was). Thread-safe.
PanicHook set_panic_hook(PanicHook hook);

// The default report: "thread '<name>' panicked at <file>:<line>:<col>:\n<message>" on stderr.
void default_panic_report(const PanicInfo& info);

// Runs the installed hook for `info`. Used by `panic()` and by the catch sites that turn a
// foreign exception into a panic report.
void report_panic(const PanicInfo& info);

// Thrown by `panic()` after the report ran; carries the message for whoever catches it.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Reports a panic of the current thread at `where` and throws `Panic`.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Reports the exception currently being handled (inside a catch block) as a panic of the current
// thread located at `where`: the text of a std::exception, otherwise no message. Does not throw.
// A `Panic` was already reported when it was thrown and is not reported again.
void report_current_exception(std::source_location where = std::source_location::current());

// Routes std::terminate through the panic report before the previous terminate handler runs.
void install_terminate_report();

}  // namespace diver::shell
