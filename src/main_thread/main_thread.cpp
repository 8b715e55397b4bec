/*
 * Logs main-thread work that overran its budget; without a threshold the work is untimed and
 * nothing is written.
 */
#include "main_thread/main_thread.h"

#include "logging/log.h"

namespace diver::main_thread::detail {

void report_main_thread_work(std::string_view label, std::chrono::nanoseconds elapsed,
                             std::optional<std::chrono::nanoseconds> threshold) {
  // Exactly 250 ms passes, and the logged count is truncated, so 250.9 ms reads as 250.
  if (!threshold || elapsed <= *threshold) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  log::warn(log::kMainThreadTarget, "[desktop] slow main-thread work in {}: {} ms", label, ms);
}

}  // namespace diver::main_thread::detail
