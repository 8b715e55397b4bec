// What uploads and downloads share: the registry of running transfers (at most eight, one cancel
// flag each), the guard that frees a transfer id when its transfer ends, the progress reporter
// that turns byte counts into throttled `zuvevu-transfer` events for the window `files`, and the
// small text rules of transfer ids and file names.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "zuvevu/error.h"

namespace diver::shell {
class App;
}  // namespace diver::shell

namespace diver::zuvevu {

struct Zuvevu;

inline constexpr std::string_view kTransferEvent = "zuvevu-transfer";
inline constexpr std::size_t kMaxTransfers = 8;
inline constexpr std::size_t kMaxTransferIdBytes = 64;
inline constexpr std::chrono::milliseconds kProgressInterval{120};

inline constexpr std::string_view kCancelledText = "Abgebrochen.";

// The characters of `text` that may stand in a transfer id (ASCII letters, digits, "-", "_"), in
// order, at most 64 of them.
std::string normalize_transfer_id(std::string_view text);

// The id itself when it is 1 to 64 of those characters; else "invalid".
[[nodiscard]] std::expected<std::string, ZuvevuError> check_transfer_id(std::string_view text);

// Stem and extension (without its dot): split at the last "." unless it is the first or the last
// character, else the whole name and an empty extension.
std::pair<std::string, std::string> split_file_name(std::string_view name);

// Names are cut and cleaned in characters: the UTF-8 text as code points (a byte that is no
// UTF-8 becomes U+FFFD) and back.
std::u32string decode_text_lossy(std::string_view text);
std::string encode_text(std::u32string_view text);
// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// One admitted transfer. Moving keeps the registration; destruction frees the id. The program's
// stop asks the transfer to stop as its cancel request does.
class TransferGuard {
 public:
  TransferGuard(std::shared_ptr<Zuvevu> state, std::string id,
                std::shared_ptr<std::atomic<bool>> cancel, std::stop_token stop = {});
  ~TransferGuard();
  TransferGuard(TransferGuard&& other) noexcept = default;
  TransferGuard& operator=(TransferGuard&&) = delete;
  TransferGuard(const TransferGuard&) = delete;
  TransferGuard& operator=(const TransferGuard&) = delete;

  const std::string& id() const { return id_; }
  bool cancel_requested() const { return cancel_->load(); }
  const std::atomic<bool>& cancel_flag() const { return *cancel_; }
  // A cancel, or the program's stop. The stop is read from its token: the callback that raises
  // the flag may run after another of the stop's callbacks (the request's abort) has already
  // ended the transfer in a failure.
  bool cancelled() const { return cancel_->load() || stop_.stop_requested(); }

 private:
  std::shared_ptr<Zuvevu> state_;
  std::string id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::stop_token stop_;
  struct Cancel {
    std::shared_ptr<std::atomic<bool>> flag;
    void operator()() const { flag->store(true); }
  };
  std::unique_ptr<std::stop_callback<Cancel>> on_stop_;
};

// Checks the id, then admits it: "busy" when it runs already (tested first) or eight run. `stop`
// is the program's stop, which cancels the transfer.
[[nodiscard]] std::expected<TransferGuard, ZuvevuError> register_transfer(
    const std::shared_ptr<Zuvevu>& state, std::string_view id, std::stop_token stop = {});

// Asks the running transfer `id` to stop; false when none of that id is registered.
bool request_transfer_cancel(Zuvevu& state, std::string_view id);

enum class TransferState { Running, Done, Failed, Cancelled };
std::string_view transfer_state_text(TransferState state);

struct TransferEvent {
  std::string id;
  std::string_view kind;  // "upload" or "download"
  std::string name;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  TransferState state = TransferState::Running;
};

// {"id", "kind", "name", "done", "total", "state"} in this order.
nlohmann::ordered_json transfer_event_to_json(const TransferEvent& event);

using TransferEmitter = std::function<void(const TransferEvent&)>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Emits each event as `zuvevu-transfer` to the window `files`; dropped once the app is gone.
std::shared_ptr<const TransferEmitter> make_transfer_emitter(const shell::App& app);

// The progress of one transfer. "running" goes out at most once per 120 ms (the first at once);
// "done", "failed" and "cancelled" always go out. Reports from several threads are serialised.
class ProgressReporter {
 public:
  ProgressReporter(std::string id, std::string_view kind, std::string name,
                   std::optional<std::uint64_t> total,
                   std::shared_ptr<const TransferEmitter> emitter, MonotonicClock clock);

  void report(std::uint64_t done, TransferState state);
  void set_total(std::optional<std::uint64_t> total);

 private:
  std::mutex mutex_;
  std::optional<std::uint64_t> total_;
  std::string id_;
  std::string name_;
  std::chrono::steady_clock::time_point last_emit_;
  std::string_view kind_;
  std::shared_ptr<const TransferEmitter> emitter_;
  MonotonicClock clock_;
};

}  // namespace diver::zuvevu
