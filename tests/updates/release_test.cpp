/*
 * Runs tables of inputs through the update logic that needs no server. The tests follow a release
 * from its JSON document, through the notes and date shown for it, to the decision whether it is
 * kept as the pending update. Others cover version order, the text for each failure kind, content
 * lengths, the update address and the pace of progress reports. Where a function returns an
 * optional, an empty one stands for input that is refused or has nothing to show.
 */
#include "updates/release.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>

#include "updates/updater.h"
#include "updates/updates.h"

namespace diver::updates {
namespace {

TEST(VersionOrder, FollowsSemanticVersions) {
  struct Case {
    std::string_view left, right;
    // Empty when either side is not a valid version, so that no order exists; otherwise exactly
    // -1, 0 or 1.
    std::optional<int> order;
  };
  // Numbers compare by value: 0.13.10 is above 0.13.9, although "1" sorts before "9" as text. A
  // pre-release ranks below its release, a numeric identifier below one with letters, and a
  // shorter list of identifiers below a longer one that begins the same. Build data after the plus
  // sign does not count.
  const Case cases[] = {
      {"0.13.0", "0.13.0", 0},
      {"0.13.1", "0.13.0", 1},
      {"0.12.9", "0.13.0", -1},
      {"1.0.0", "0.99.99", 1},
      {"0.13.10", "0.13.9", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.7", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt},
      {"v1.0.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      // Numeric pre-release identifiers carry no leading zero; zero itself and identifiers
      // that are not all digits may begin with one.
      {"0.14.0-01", "0.13.0", std::nullopt},
      {"0.13.0", "1.0.0-rc.01", std::nullopt},
      {"1.0.0-alpha.007", "1.0.0-alpha", std::nullopt},
      {"1.0.0-0", "1.0.0", -1},
      {"1.0.0-0.1", "1.0.0-0", 1},
      {"1.0.0-0a", "1.0.0-0", 1},
      {"1.0.0+01", "1.0.0", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(c.left, c.right), c.order) << c.left << " vs " << c.right;
}

TEST(ReleaseDocument, ReadsTheTopLevelAndThePlatformsForms) {
  const std::vector<std::string> keys = {"linux-x86_64"};
  auto top = parse_release_document(
      R"({"version":"0.14.0","notes":"Neu","pub_date":"2026-03-07T23:30:00-02:00",
          "url":"https://dl.example/a","signature":"c2ln"})",
      keys);
  ASSERT_TRUE(top);
  // Comparing the whole struct covers all fields at once. The date stays the text that was sent,
  // offset included.
  EXPECT_EQ(*top, (Release{"0.14.0", "Neu", "2026-03-07T23:30:00-02:00", "https://dl.example/a",
                           "c2ln"}));

  // The Windows entry comes first, so a parser that took the first entry instead of looking up the
  // key would return the wrong address.
  auto platforms = parse_release_document(
      R"({"version":"0.14.0","platforms":{
            "windows-x86_64":{"url":"https://dl.example/w","signature":"dw=="},
            "linux-x86_64":{"url":"https://dl.example/l","signature":"bA=="}}})",
      keys);
  ASSERT_TRUE(platforms);
  EXPECT_EQ(platforms->url, "https://dl.example/l");
  EXPECT_EQ(platforms->signature, "bA==");
  EXPECT_EQ(platforms->notes, std::nullopt);
  EXPECT_EQ(platforms->pub_date, std::nullopt);
}

TEST(ReleaseDocument, RefusesBodiesThatAreNoRelease) {
  const std::vector<std::string> keys = {"linux-x86_64"};
  struct Case {
    const char* body;
    FailureKind kind;
  };
  // NoPlatformEntry is kept for a document whose platforms lack the wanted key. An entry that is
  // there but has no signature makes the document itself invalid, as do notes that are not text
  // and a date without a time.
  const Case cases[] = {
      {"not json", FailureKind::InvalidReleaseDocument},
      {"[]", FailureKind::InvalidReleaseDocument},
      {R"({"url":"https://x","signature":"s"})", FailureKind::InvalidReleaseDocument},
      {R"({"version":"1.0.0","signature":"s"})", FailureKind::InvalidReleaseDocument},
      {R"({"version":"1.0.0","url":"https://x"})", FailureKind::InvalidReleaseDocument},
      {R"({"version":"1.0.0","url":"https://x","signature":"s","notes":3})",
       FailureKind::InvalidReleaseDocument},
      {R"({"version":"1.0.0","url":"https://x","signature":"s","pub_date":"2026-03-07"})",
       FailureKind::InvalidReleaseDocument},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       FailureKind::InvalidReleaseDocument},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})",
       FailureKind::NoPlatformEntry},
  };
  for (const auto& c : cases) {
    auto parsed = parse_release_document(c.body, keys);
    // Stops the test here, because error() may only be read from a failed result.
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.body;
  }
}

// Counts pieces, not bytes: 4000 times "ä" is 8000 bytes in UTF-8.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ReleaseInfo, TrimsAndCapsNotesByCharacters) {
  struct Case {
    const char* name;
    std::optional<std::string> notes;
    std::optional<std::string> shown;
  };
  // The limit is 4000 characters, whatever their byte length, and the ellipsis comes on top of it.
  // In the white space case 3999 letters, two spaces and a "b" make 4002 characters; the cut at
  // 4000 leaves one trailing space, which is dropped before the ellipsis. Notes of white space
  // alone, the ideographic space U+3000 included, count as absent.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"only white space", " \n\t\u3000", std::nullopt},
      {"trimmed", "  Neu\n", "Neu"},
      {"exactly 4000", repeat("a", 4000), repeat("a", 4000)},
      {"4001", repeat("a", 4001), repeat("a", 4000) + "…"},
      {"cut before white space", repeat("a", 3999) + "  b", repeat("a", 3999) + "…"},
      {"4000 two-byte characters", repeat("ä", 4000), repeat("ä", 4000)},
      {"4001 two-byte characters", repeat("ä", 4001), repeat("ä", 4000) + "…"},
  };
  for (const auto& c : cases) {
    Release release{"1.0.0", c.notes, std::nullopt, "https://x", "s"};
    EXPECT_EQ(release_info(release).notes, c.shown) << c.name;
  }
}

TEST(ReleaseInfo, DateIsTheDayInTheTimesOwnOffset) {
  // In UTC this moment is already 01:30 on 8 March; the expected day is the one written in the
  // document.
  Release release{"1.0.0", std::nullopt, "2025-03-07T23:30:00-02:00", "https://x", "s"};
  EXPECT_EQ(release_info(release).date, "2025-03-07");
  release.pub_date.reset();
  EXPECT_EQ(release_info(release).date, std::nullopt);
}

TEST(FailureText, TheKindAloneDecides) {
  struct Case {
    FailureKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {FailureKind::Http, kServerText},
      {FailureKind::InvalidReleaseDocument, kServerText},
      {FailureKind::NoValidReleaseDocument, kServerText},
      {FailureKind::Network, kServerText},
      {FailureKind::SignatureVerification, kSignatureText},
      {FailureKind::SignatureBase64, kSignatureText},
      {FailureKind::SignatureDecoding, kSignatureText},
      {FailureKind::SignatureVersionMismatch, kSignatureText},
      {FailureKind::SignatureVersionMissing, kSignatureText},
      {FailureKind::NoPlatformEntry, "generic"},
      {FailureKind::InvalidVersion, "generic"},
      {FailureKind::InsecureUrl, "generic"},
      {FailureKind::FileSystem, "generic"},
      {FailureKind::Other, "generic"},
  };
  // The detail "log only" must not reach the user. "generic" is the caller's fallback, returned
  // for kinds that have no text of their own.
  for (const auto& c : cases)
    EXPECT_EQ(update_failure_text({c.kind, "log only"}, "generic"), c.text)
        << static_cast<int>(c.kind);
}

TEST(StorePendingUpdate, AutomaticChecksRespectWindowDismissalAndInstallation) {
  const Release release{"1.2.3", std::nullopt, std::nullopt, "https://x", "s"};
  const ReleaseInfo info = release_info(release);
  struct Case {
    const char* name;
    CheckOrigin origin;
    bool window_open;
    std::optional<std::string> dismissed;
    bool installing;
    bool stored;
  };
  // A running installation blocks both origins. An open window and a dismissal hold back automatic
  // checks only, and a dismissal counts just for the version it names: 1.2.2 dismissed does not
  // hide 1.2.3.
  const Case cases[] = {
      {"automatic", CheckOrigin::Automatic, false, std::nullopt, false, true},
      {"automatic, window open", CheckOrigin::Automatic, true, std::nullopt, false, false},
      {"automatic, dismissed", CheckOrigin::Automatic, false, "1.2.3", false, false},
      {"automatic, other dismissed", CheckOrigin::Automatic, false, "1.2.2", false, true},
      {"automatic, installing", CheckOrigin::Automatic, false, std::nullopt, true, false},
      {"manual, dismissed", CheckOrigin::Manual, false, "1.2.3", false, true},
      {"manual, window open", CheckOrigin::Manual, true, std::nullopt, false, true},
      {"manual, installing", CheckOrigin::Manual, false, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that a pending update stored by one cannot satisfy the next.
    Updates updates;
    // Starting from Failed makes the effect on the status visible: storing an update resets it to
    // Idle, while a refused one must leave it alone.
    updates.status = CheckStatus{CheckStatus::Kind::Failed, "alt"};
    updates.dismissed_version = c.dismissed;
    updates.installing = c.installing;
    EXPECT_EQ(store_pending_update(updates, release, info, c.origin, c.window_open), c.stored)
        << c.name;
    EXPECT_EQ(updates.pending.has_value(), c.stored) << c.name;
    EXPECT_EQ(updates.status.kind, c.stored ? CheckStatus::Kind::Idle : CheckStatus::Kind::Failed)
        << c.name;
  }
}

TEST(ContentLength, ReadsOnlyPlainDecimalNumbers) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> length;
  };
  // One leading plus sign is accepted, but not without digits. The last two values are the largest
  // 64-bit number and that number plus one, which must be refused rather than wrap around to 0.
  const Case cases[] = {
      {"1024", 1024},
      {"+1024", 1024},
      {"0", 0},
      {"12a", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 12", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
}

// The architecture of the address is the machine this very program was built for, as its own
// executable's header names it.
std::string own_architecture() {
  // The bytes used below lie within the first 20, at the same offsets in 32-bit and 64-bit
  // headers, so the 64-bit size serves for both.
  std::string head(sizeof(Elf64_Ehdr), '\0');
  std::ifstream self("/proc/self/exe", std::ios::binary);
  self.read(head.data(), static_cast<std::streamsize>(head.size()));
  const bool little = head[EI_DATA] == ELFDATA2LSB;
  // The casts to unsigned char keep a byte of 0x80 or more from turning negative and spoiling the
  // combined value.
  const auto machine = static_cast<std::uint16_t>(
      little ? static_cast<unsigned char>(head[18]) | (static_cast<unsigned char>(head[19]) << 8)
             : static_cast<unsigned char>(head[19]) | (static_cast<unsigned char>(head[18]) << 8));
  switch (machine) {
    case EM_X86_64:
      return "x86_64";
    case EM_AARCH64:
      return "aarch64";
    case EM_386:
      return "i686";
    case EM_ARM:
      return "armv7";
    case EM_RISCV:
      return "riscv64";
    default:
      // Puts the number into the expected address, where a failed comparison will show it.
      return "unknown machine " + std::to_string(machine);
  }
}

TEST(Endpoint, JoinsTheFixedPathOntoTheOrigin) {
  const std::string arch = own_architecture();
  EXPECT_EQ(update_endpoint("https://portal.example", "0.13.0"),
            "https://portal.example/api/desktop/update/linux/" + arch + "/0.13.0");
  // The port is kept, the path "/app" is replaced by the fixed one, and the plus sign of the
  // version is percent-encoded.
  EXPECT_EQ(update_endpoint("https://portal.example:8443/app", "1.0.0+b.1"),
            "https://portal.example:8443/api/desktop/update/linux/" + arch + "/1.0.0%2Bb.1");
  EXPECT_EQ(platform_keys(), std::vector<std::string>{"linux-" + arch});
  auto insecure = update_endpoint("http://portal.example", "0.13.0");
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().kind, FailureKind::InsecureUrl);
}

TEST(ProgressThrottleRule, FirstThenAtMostEvery100Ms) {
  using namespace std::chrono;
  // One throttle serves all steps, so their order matters: each result depends on the last report
  // before it.
  ProgressThrottle throttle;
  // The clock's zero point, so the first call must report even when no time has passed since zero.
  const steady_clock::time_point start{};
  struct Step {
    nanoseconds at;
    bool reported;
  };
  // The wait runs from the last report, not the last call: 100 ms comes 1 ns after a refused call
  // and still reports. 150 ms is then only 50 ms later and is refused, while 201 ms is 101 ms
  // later and passes.
  const Step steps[] = {
      {nanoseconds(0), true},           {milliseconds(50), false},
      {nanoseconds(99'999'999), false}, {nanoseconds(100'000'000), true},
      {milliseconds(150), false},       {milliseconds(201), true},
  };
  for (const auto& step : steps)
    EXPECT_EQ(throttle.should_report(start + step.at), step.reported) << step.at.count();
}

}  // namespace
}  // namespace diver::updates
