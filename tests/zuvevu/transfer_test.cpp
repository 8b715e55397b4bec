/*
 * Checks the parts around a file transfer that need no portal: ids, file names, the registry of
 * running transfers, and progress events. A registration hands out a guard, and the id stays taken
 * until that guard is destroyed, so the registry tests control the end of a transfer by the
 * guard's lifetime. The reporter test replaces the clock and the emitter, so its timing does not
 * depend on real waiting. The last tests check the event's JSON and the window that receives it.
 */
#include "zuvevu/transfer.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "printers.h"
#include "support/fake_app.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

using namespace std::chrono_literals;

const ZuvevuError kInvalidId{ZuvevuErrorCode::Invalid, "Ungültige Übertragungs-ID."};
const ZuvevuError kRunning{ZuvevuErrorCode::Busy, "Diese Übertragung läuft bereits."};
const ZuvevuError kTooMany{ZuvevuErrorCode::Busy,
                           "Es laufen schon zu viele Übertragungen. Warte, bis eine fertig ist."};

TEST(TransferIds, AcceptOnlyOneTo64IdCharacters) {
  // 30 + 2 + 22 + 10 = 64 characters, the longest accepted id, with each permitted kind of
  // character in it.
  const std::string longest = std::string(30, 'a') + "-_" + std::string(22, 'Z') + "0123456789";
  ASSERT_EQ(longest.size(), 64u);
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {longest, true}, {"a", true},    {"T-1_b", true},     {longest + "x", false}, {"", false},
      {"a b", false},  {"a.b", false}, {"\xC3\xA4", false}, {"a/b", false},
  };
  for (const auto& c : cases) {
    using Checked = std::expected<std::string, ZuvevuError>;
    const Checked expected = c.accepted ? Checked(c.id) : Checked(std::unexpected(kInvalidId));
    EXPECT_EQ(check_transfer_id(c.id), expected) << c.id;
  }
  // Normalizing drops what checking would refuse, and cuts to 64 characters instead of failing.
  EXPECT_EQ(normalize_transfer_id("a b.c/\xC3\xA4-_9"), "abc-_9");
  EXPECT_EQ(normalize_transfer_id(std::string(70, 'x') + "y"), std::string(64, 'x'));
}

TEST(TransferNames, SplitAtTheLastInnerDot) {
  struct Case {
    const char* name;
    const char* stem;
    const char* extension;
  };
  // A dot splits only with text on both sides. One at the start or the end stays in the stem, and
  // the extension is empty.
  const Case cases[] = {
      {"Bericht.final.pdf", "Bericht.final", "pdf"},
      {".profile", ".profile", ""},
      {"Notizen.", "Notizen.", ""},
      {"README", "README", ""},
      {"a.b", "a", "b"},
      {".", ".", ""},
      {"a.", "a.", ""},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_file_name(c.name),
              std::make_pair(std::string(c.stem), std::string(c.extension)))
        << c.name;
}

TEST(TransferRegistry, AdmitsEightDistinctIdsAndFreesAnIdWithItsGuard) {
  auto state = std::make_shared<Zuvevu>();
  // Owns the guards in order of registration, so that pop_front() ends the oldest transfer, t0.
  std::deque<TransferGuard> running;
  for (int i = 0; i < 8; ++i) {
    auto guard = register_transfer(state, "t" + std::to_string(i));
    ASSERT_TRUE(guard) << i;
    running.push_back(std::move(*guard));
  }
  // The duplicate is reported before the limit.
  EXPECT_EQ(register_transfer(state, "t3").error(), kRunning);
  EXPECT_EQ(register_transfer(state, "t8").error(), kTooMany);
  // All eight places are taken here, so this also shows that a malformed id is reported before the
  // limit.
  EXPECT_EQ(register_transfer(state, "bad id").error(), kInvalidId);
  EXPECT_EQ(state->transfers.size(), 8u) << "a refused registration changes nothing";

  running.pop_front();  // t0 ends
  EXPECT_FALSE(state->transfers.contains("t0"));
  // The guard is kept in a variable because it holds the freed eighth place; without it, t0 could
  // be registered again below.
  auto admitted = register_transfer(state, "t8");
  EXPECT_TRUE(admitted);
  auto again = register_transfer(state, "t0");
  EXPECT_EQ(again.error(), kTooMany);
}

TEST(TransferRegistry, CancelFindsOnlyRunningTransfersAndEachRegistrationHasItsOwnFlag) {
  auto state = std::make_shared<Zuvevu>();
  EXPECT_FALSE(request_transfer_cancel(*state, "t1"));
  {
    // The inner block ends the transfer: its closing brace destroys the guard and frees t1.
    auto guard = register_transfer(state, "t1");
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->cancel_requested());
    EXPECT_TRUE(request_transfer_cancel(*state, "t1"));
    EXPECT_TRUE(request_transfer_cancel(*state, "t1")) << "still running: asked again";
    EXPECT_TRUE(guard->cancel_requested());
    EXPECT_FALSE(request_transfer_cancel(*state, "t2"));
  }
  EXPECT_FALSE(request_transfer_cancel(*state, "t1")) << "ended";
  auto fresh = register_transfer(state, "t1");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->cancel_requested()) << "a new registration starts uncancelled";
}

// A clock that the test sets by hand through `elapsed`. The function from clock() keeps a pointer
// to this object, which therefore has to outlive the reporter using it.
class ReporterClock {
 public:
  std::chrono::steady_clock::time_point now() const { return start_ + elapsed; }
  MonotonicClock clock() {
    return [this] { return now(); };
  }
  std::chrono::milliseconds elapsed{0};

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

TEST(ProgressReporter, SendsRunningAtMostEvery120msAndEveryFinalEvent) {
  struct Step {
    std::chrono::milliseconds at;
    std::uint64_t done;
    TransferState state;
    bool sent;
  };
  using S = TransferState;
  // The 120 ms run from the last event sent, of whatever state. Done at 130 ms moves the window,
  // so 200 ms is only 70 ms later and is held back, while 250 ms is exactly 120 ms later and goes
  // out.
  const Step steps[] = {
      {0ms, 0, S::Running, true},  // the first goes out at once
      {50ms, 10, S::Running, false},
      {119ms, 20, S::Running, false},
      {120ms, 30, S::Running, true},
      {130ms, 40, S::Done, true},      // final events always go out ...
      {200ms, 50, S::Running, false},  // ... and restart the window
      {250ms, 60, S::Running, true},
      {255ms, 60, S::Failed, true},
      {256ms, 60, S::Cancelled, true},
      {100ms, 70, S::Running, false},  // a clock that reads earlier sends nothing
  };
  ReporterClock clock;
  std::vector<TransferEvent> sent;
  auto emitter = std::make_shared<const TransferEmitter>(
      [&sent](const TransferEvent& event) { sent.push_back(event); });
  ProgressReporter reporter("t1", "upload", "a.txt", 500, emitter, clock.clock());
  for (const auto& step : steps) {
    clock.elapsed = step.at;
    const std::size_t before = sent.size();
    reporter.report(step.done, step.state);
    EXPECT_EQ(sent.size(), before + (step.sent ? 1 : 0)) << step.at.count() << " ms";
    // A failed EXPECT_EQ does not stop the test, so the size is checked again before back() is
    // used.
    if (step.sent && sent.size() > before) {
      EXPECT_EQ(sent.back().done, step.done);
      EXPECT_EQ(sent.back().state, step.state);
    }
  }
}

TEST(TransferEvent, IsWrittenWithItsKeysInOrderAndANullTotal) {
  TransferEvent event{"t-1", "download", "Bericht.pdf", 42, std::nullopt, TransferState::Running};
  EXPECT_EQ(transfer_event_to_json(event).dump(),
            R"({"id":"t-1","kind":"download","name":"Bericht.pdf","done":42,"total":null,)"
            R"("state":"running"})");
  // The largest 64-bit unsigned value: it has to be written digit for digit, which a signed
  // integer or a double could not do.
  event.total = 18446744073709551615ull;
  event.state = TransferState::Cancelled;
  EXPECT_EQ(transfer_event_to_json(event).dump(),
            R"({"id":"t-1","kind":"download","name":"Bericht.pdf","done":42,)"
            R"("total":18446744073709551615,"state":"cancelled"})");
}

TEST(TransferEvent, GoesToTheFilesWindowOnly) {
  testing::FakeApp fake;
  auto emitter = make_transfer_emitter(fake.app());
  (*emitter)(TransferEvent{"t", "upload", "n", 1, 2, TransferState::Done});
  const auto events = fake.fake().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "files");
  EXPECT_EQ(events[0].event, "zuvevu-transfer");
}

}  // namespace
}  // namespace diver::zuvevu
