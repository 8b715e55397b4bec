// Window work from commands: a labelled job posted to the event loop and answered through a
// one-shot channel.
//
// Commands run on the runtime's workers, but windows belong to the main thread. The job's label
// is the name of the command it serves; the event loop times the work (not the time it waited in
// the queue) and writes "[desktop] slow main-thread work in <label>: <ms> ms" when it overran
// its 250 ms budget.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "shell/app.h"
#include "shell/oneshot.h"

namespace diver::main_thread {

inline constexpr std::chrono::milliseconds kSlowMainThreadWork{250};

// The value of a job whose work returns nothing.
using Unit = std::monostate;

namespace detail {

// Writes the slow-work line when `elapsed` is strictly above `threshold`.
void report_main_thread_work(std::string_view label, std::chrono::nanoseconds elapsed,
                             std::optional<std::chrono::nanoseconds> threshold);

template <class F>
using JobValue = std::conditional_t<std::is_void_v<std::invoke_result_t<F&, const shell::App&>>,
                                    Unit, std::invoke_result_t<F&, const shell::App&>>;

template <class T, class F>
struct MainThreadJob {
  shell::App app;
  std::string_view label;
  std::optional<std::chrono::nanoseconds> slow_threshold;
  F work;
  shell::OneShotSender<T> reply;

  void run() {
    auto start = app.clock().now();
    T value = [&] {
      if constexpr (std::is_void_v<std::invoke_result_t<F&, const shell::App&>>) {
        work(app);
        return Unit{};
      } else {
        return work(app);
      }
    }();
    auto end = app.clock().now();
    auto elapsed = end > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(end - start)
                               : std::chrono::nanoseconds(0);
    report_main_thread_work(label, elapsed, slow_threshold);
    reply.send(std::move(value));  // nobody waiting any more: the value is dropped
  }
};

template <class F>
std::expected<JobValue<F>, std::string> post_job(const shell::App& app, std::string_view label,
                                                 std::optional<std::chrono::nanoseconds> threshold,
                                                 F work) {
  using T = JobValue<F>;
  auto [tx, rx] = shell::make_oneshot<T>();
  auto job = std::make_shared<MainThreadJob<T, F>>(
      MainThreadJob<T, F>{app, label, threshold, std::move(work), std::move(tx)});
  if (!app.post_to_main([job] { job->run(); })) {
    return std::unexpected(fmt::format("{}: the main thread cannot be reached: {}", label,
                                       "the event loop has ended"));
  }
  job.reset();  // the event loop owns the job now
  auto value = rx.wait();
  if (!value) return std::unexpected(fmt::format("{}: the app is shutting down", label));
  return std::move(*value);
}

}  // namespace detail

// Runs `work(app)` on the main thread with the 250 ms budget and answers its value (Unit for
// work that returns nothing). Call it from a worker; on the main thread it runs at once.
template <class F>
std::expected<detail::JobValue<F>, std::string> run_on_main_thread(const shell::App& app,
                                                                   std::string_view label, F work) {
  return detail::post_job(app, label, kSlowMainThreadWork, std::move(work));
}

// The same without a budget: for work that waits on the user (a native context menu).
template <class F>
std::expected<detail::JobValue<F>, std::string> run_on_main_thread_untimed(const shell::App& app,
                                                                           std::string_view label,
                                                                           F work) {
  return detail::post_job(app, label, std::nullopt, std::move(work));
}

}  // namespace diver::main_thread
