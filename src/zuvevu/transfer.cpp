/*
 * Keeps running transfers in the map of the shared state, each id with its cancel flag, and turns
 * their progress into JSON events. register_transfer checks the id and stores a new flag under it
 * while holding the state's mutex; the guard it returns shares that flag and takes the entry out
 * when destroyed. request_transfer_cancel only raises the flag, so a transfer ends when its own
 * code next looks at it. ProgressReporter uses a mutex of its own for the total and the time of
 * the last event.
 */
#include "zuvevu/transfer.h"

#include "shell/app.h"
#include "text/utf8.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string normalize_transfer_id(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The limit counts the characters kept, not those read, so skipped ones use up no room.
    if (out.size() == kMaxTransferIdBytes) break;
    if (id_char(c)) out += c;
  }
  return out;
}

std::expected<std::string, ZuvevuError> check_transfer_id(std::string_view text) {
  // The id is compared with its normalized form, never repaired: "a b" would become "ab" and is
  // therefore refused. The size test comes first, so an overlong text is not walked at all.
  if (text.empty() || text.size() > kMaxTransferIdBytes || normalize_transfer_id(text) != text)
    return std::unexpected(ZuvevuError{ZuvevuErrorCode::Invalid, "Ungültige Übertragungs-ID."});
  return std::string(text);
}

std::pair<std::string, std::string> split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar" and "gz", while ".profile" and "name." stay whole with an empty
  // extension.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return {std::string(name), std::string()};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::u32string decode_text_lossy(std::string_view text) {
  std::u32string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // Nothing else in the loop moves `at`, so the loop relies on this call to advance it, on a
    // rejected byte too.
    const auto cp = diver::text::next_code_point(text, at);
    out += cp ? *cp : U'\uFFFD';
  }
  return out;
}

std::string encode_text(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte carries the top bits and each following byte six more: U+00FC gives 0xC0 | 3
      // = 0xC3, then 0x80 | 0x3C = 0xBC.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The stop token is copied into `stop_` before the original is moved into the callback. If the
// stop was already requested, the callback runs during this construction and the flag is up from
// the start. The callback owns its own share of the flag and sits behind a pointer because a
// stop_callback cannot be moved, which is what lets the guard move.
TransferGuard::TransferGuard(std::shared_ptr<Zuvevu> state, std::string id,
                             std::shared_ptr<std::atomic<bool>> cancel, std::stop_token stop)
    : state_(std::move(state)),
      id_(std::move(id)),
      cancel_(std::move(cancel)),
      stop_(stop),
      on_stop_(std::make_unique<std::stop_callback<Cancel>>(std::move(stop), Cancel{cancel_})) {}

TransferGuard::~TransferGuard() {
  if (!state_) return;  // moved from
  // The guard's share of the state is released only after this body, so the mutex outlives the
  // lock.
  std::lock_guard lock(state_->mutex);
  // Only this registration's entry: a moved-from guard has no state, and the id cannot have
  // been registered anew while this guard held it.
  if (auto found = state_->transfers.find(id_);
      found != state_->transfers.end() && found->second == cancel_)
    state_->transfers.erase(found);
}

std::expected<TransferGuard, ZuvevuError> register_transfer(const std::shared_ptr<Zuvevu>& state,
                                                            std::string_view id,
                                                            std::stop_token stop) {
  auto checked = check_transfer_id(id);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // Lookup, count and insertion share one lock; otherwise two calls with the same id could both
    // pass the test, or the limit could be exceeded.
    std::lock_guard lock(state->mutex);
    if (state->transfers.contains(*checked))
      return std::unexpected(
          ZuvevuError{ZuvevuErrorCode::Busy, "Diese Übertragung läuft bereits."});
    if (state->transfers.size() >= kMaxTransfers)
      return std::unexpected(
          ZuvevuError{ZuvevuErrorCode::Busy,
                      "Es laufen schon zu viele Übertragungen. Warte, bis eine fertig ist."});
    state->transfers.emplace(*checked, cancel);
  }
  // The guard is moved into the result. The temporary left behind has no state, so its destructor
  // returns at once and the entry stays registered.
  return TransferGuard(state, std::move(*checked), std::move(cancel), std::move(stop));
}

bool request_transfer_cancel(Zuvevu& state, std::string_view id) {
  std::lock_guard lock(state.mutex);
  auto found = state.transfers.find(std::string(id));
  if (found == state.transfers.end()) return false;
  // True tells that the flag is up, not that the transfer has ended; a second request for the same
  // id also answers true.
  found->second->exchange(true);
  return true;
}

std::string_view transfer_state_text(TransferState state) {
  switch (state) {
    case TransferState::Running:
      return "running";
    case TransferState::Done:
      return "done";
    case TransferState::Failed:
      return "failed";
    case TransferState::Cancelled:
      return "cancelled";
  }
  // Reached only with a value outside the enumeration.
  return "failed";
}

nlohmann::ordered_json transfer_event_to_json(const TransferEvent& event) {
  nlohmann::ordered_json out;
  out["id"] = event.id;
  out["kind"] = std::string(event.kind);
  out["name"] = event.name;
  out["done"] = event.done;
  // An unknown total is written as null, so the key is present in each event.
  out["total"] = event.total ? nlohmann::ordered_json(*event.total) : nlohmann::ordered_json();
  out["state"] = std::string(transfer_state_text(event.state));
  return out;
}

std::shared_ptr<const TransferEmitter> make_transfer_emitter(const shell::App& app) {
  // The emitter outlives no app: it holds it weakly, and progress never fails a transfer.
  std::weak_ptr<shell::AppCore> core = app.core();
  return std::make_shared<const TransferEmitter>([core](const TransferEvent& event) {
    if (auto alive = core.lock())
      shell::App(alive).emit_to("files", kTransferEvent, transfer_event_to_json(event));
  });
}

// `kind` is kept as a view and passed on in the events, so its text must outlive the reporter; a
// string literal does.
ProgressReporter::ProgressReporter(std::string id, std::string_view kind, std::string name,
                                   std::optional<std::uint64_t> total,
                                   std::shared_ptr<const TransferEmitter> emitter,
                                   MonotonicClock clock)
    : total_(total),
      id_(std::move(id)),
      name_(std::move(name)),
      kind_(kind),
      emitter_(std::move(emitter)),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {
  // Setting the last event one full interval back lets the first "running" report through, since
  // the elapsed time is then not below the interval.
  last_emit_ = clock_() - kProgressInterval;
}

void ProgressReporter::report(std::uint64_t done, TransferState state) {
  TransferEvent event;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // With an event at 1000 ms, a "running" report at 1050 ms is dropped and one at 1120 ms
    // passes. A clock reading before the last event counts as too soon. Dropped reports are not
    // kept; the next one that passes brings its own count.
    if (state == TransferState::Running &&
        (now < last_emit_ || now - last_emit_ < kProgressInterval))
      return;
    last_emit_ = now;
    event = TransferEvent{id_, kind_, name_, done, total_, state};
    // Emitting inside the lock keeps the events in the order of their reports.
    if (emitter_ && *emitter_) (*emitter_)(event);
  }
}

// Emits nothing itself; the new total appears with the next event. It takes the lock that report
// holds while emitting, so an emitter must not call back into its reporter.
void ProgressReporter::set_total(std::optional<std::uint64_t> total) {
  std::lock_guard lock(mutex_);
  total_ = total;
}

}  // namespace diver::zuvevu
