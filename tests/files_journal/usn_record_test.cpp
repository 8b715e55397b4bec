// The record parser on fixture buffers: both versions decoded, every broken length refused with
// its reason and nothing read past the bytes that are there (each case sits in a buffer of its
// exact size, so the sanitizer build catches any read beyond it); the cursor text and the
// resolver of paths.
#include "files/journal/usn_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/journal/journal_reader.h"
#include "platform/fake/fake_journal_device.h"
#include "usn_fixture.h"

namespace diver::files::testing {
namespace {

using journal::RecordStep;
using Outcome = RecordStep::Outcome;

// A well-formed version 2 record that the tests bend as needed. The name's 20 bytes after the 60
// fixed ones make 80 with no padding, so a length or a name end even one byte further runs out of
// the record. The references hold a sequence number in their top 16 bits, as NTFS keeps it.
RecordFields file_record() {
  RecordFields fields;
  fields.file = {0x0001000000000123, 0};
  fields.parent = {0x0005000000000005, 0};
  fields.usn = 4096;
  fields.reason = journal::kReasonRenameNewName | journal::kReasonClose;
  fields.attributes = 0x20;
  fields.name = utf16("report.txt");
  return fields;
}

RecordStep parse_exact(const std::vector<std::uint8_t>& bytes) {
  // A heap copy of exactly this size: one byte further is outside the allocation.
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  // The copy is freed on return while the callers still read name and reason, so the step must own
  // its texts and not point into the buffer.
  return journal::parse_usn_record({copy.get(), bytes.size()});
}

TEST(UsnRecord, DecodesVersionTwoAndThreeRecords) {
  RecordFields v2 = file_record();
  auto step = parse_exact(encode(v2));
  ASSERT_EQ(step.outcome, Outcome::Record) << step.reason;
  EXPECT_EQ(step.length, 80u);
  EXPECT_EQ(step.record.major_version, 2);
  EXPECT_EQ(step.record.file, v2.file);
  EXPECT_EQ(step.record.parent, v2.parent);
  EXPECT_EQ(step.record.usn, 4096);
  EXPECT_EQ(step.record.reason, 0x80002000u);
  EXPECT_EQ(step.record.attributes, 0x20u);
  EXPECT_EQ(step.record.name, "report.txt");

  RecordFields v3 = file_record();
  v3.major = 3;
  v3.file = {0x1122334455667788, 0x0102030405060708};
  v3.parent = {5, 0xFFFFFFFFFFFFFFFF};
  // ä becomes two bytes in UTF-8. The last character is a surrogate pair in UTF-16 and must come
  // out as one sequence of four bytes, not as two of three.
  v3.name = u"Bericht \u00e4 \U0001F600";
  step = parse_exact(encode(v3));
  ASSERT_EQ(step.outcome, Outcome::Record) << step.reason;
  EXPECT_EQ(step.record.major_version, 3);
  EXPECT_EQ(step.record.file, v3.file);
  EXPECT_EQ(step.record.parent, v3.parent);
  EXPECT_EQ(step.record.name, "Bericht \xC3\xA4 \xF0\x9F\x98\x80");

  // Lone surrogates cannot be represented and become U+FFFD.
  RecordFields lone = file_record();
  lone.name = std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
  step = parse_exact(encode(lone));
  ASSERT_EQ(step.outcome, Outcome::Record);
  // Split in two because b is a hexadecimal digit and would be taken into the escape before it.
  EXPECT_EQ(step.record.name,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

// Two kinds of failure: Unusable when the length itself does not hold, so that nothing after the
// record can be found, and Refused when the length stands but the content does not, so that the
// walk can go on behind it.
TEST(UsnRecord, RefusesEveryBrokenLengthWithItsReason) {
  struct Case {
    std::string what;
    std::function<void(RecordFields&)> change;
    std::size_t keep_bytes;  // 0: the whole record
    Outcome outcome;
    std::string reason;
  };
  // The record has 80 bytes. A length of 81 passes the end by one; 56 still lets the walk step on
  // but is below the 60 bytes of fixed fields; a name of 22 bytes at offset 60 would end at 82.
  const std::vector<Case> cases = {
      {"zero length", [](RecordFields& s) { s.length = 0; }, 0, Outcome::Unusable,
       "record length is zero"},
      {"length below a header", [](RecordFields& s) { s.length = 6; }, 0, Outcome::Unusable,
       "record length 6 is shorter than a record header"},
      {"length past the answer", [](RecordFields& s) { s.length = 81; }, 0, Outcome::Unusable,
       "record length 81 runs past the answer (80 bytes left)"},
      {"answer cut inside the header", [](RecordFields&) {}, 5, Outcome::Unusable,
       "record header needs 8 bytes, 5 left in the answer"},
      {"answer cut inside the record", [](RecordFields&) {}, 64, Outcome::Unusable,
       "record length 80 runs past the answer (64 bytes left)"},
      {"length below the version's fields", [](RecordFields& s) { s.length = 56; }, 0,
       Outcome::Refused, "record length 56 is shorter than the version 2 fields"},
      {"name offset inside the fields", [](RecordFields& s) { s.name_offset = 8; }, 0,
       Outcome::Refused, "name offset 8 lies inside the record's fields"},
      {"name offset outside the record", [](RecordFields& s) { s.name_offset = 200; }, 0,
       Outcome::Refused, "name (offset 200, 20 bytes) runs past the record (80 bytes)"},
      {"name length past the record", [](RecordFields& s) { s.name_length = 22; }, 0,
       Outcome::Refused, "name (offset 60, 22 bytes) runs past the record (80 bytes)"},
      {"odd name length", [](RecordFields& s) { s.name_length = 19; }, 0, Outcome::Refused,
       "name length 19 is not whole UTF-16 units"},
      {"no name", [](RecordFields& s) { s.name_length = 0; }, 0, Outcome::Refused,
       "the record has no name"},
      {"version 4", [](RecordFields& s) { s.major = 4; }, 0, Outcome::Refused,
       "unsupported record version 4.0"},
      {"negative USN", [](RecordFields& s) { s.usn = -1; }, 0, Outcome::Refused, "negative USN -1"},
  };
  for (const Case& c : cases) {
    RecordFields fields = file_record();
    c.change(fields);
    auto bytes = encode(fields);
    // Cut after encoding, so the length field still says 80 while 64 bytes are there; with 5 bytes
    // not even the 8-byte header can be read.
    if (c.keep_bytes) bytes.resize(c.keep_bytes);
    const RecordStep step = parse_exact(bytes);
    EXPECT_EQ(step.outcome, c.outcome) << c.what;
    EXPECT_EQ(step.reason, c.reason) << c.what;
    // A refused record is skipped by the length it gives.
    if (c.outcome == Outcome::Refused) {
      EXPECT_EQ(step.length, fields.length.value_or(80)) << c.what;
    }
  }

  // A version 3 record is held to its own, longer fields.
  RecordFields v3 = file_record();
  v3.major = 3;
  // 60 is where a version 2 name begins, but in version 3 the fields reach to 76, because the two
  // references take 16 bytes each.
  v3.name_offset = 60;
  EXPECT_EQ(parse_exact(encode(v3)).reason, "name offset 60 lies inside the record's fields");
}

TEST(UsnRecord, AnAnswerSkipsARefusedRecordAndEndsAtABrokenLength) {
  RecordFields first = file_record();
  RecordFields refused = file_record();
  refused.name_offset = 300;
  RecordFields third = file_record();
  third.usn = 5000;
  RecordFields broken = file_record();
  broken.length = 0;
  RecordFields unreachable = file_record();
  const auto bytes = answer(
      9000, {encode(first), encode(refused), encode(third), encode(broken), encode(unreachable)});
  journal::UsnAnswer walk(bytes);
  ASSERT_TRUE(walk.complete());
  EXPECT_EQ(walk.next_usn(), 9000);
  std::vector<Outcome> seen;
  while (walk.has_more()) seen.push_back(walk.next().outcome);
  // Four outcomes from five records: the refused one gives 80 as its length and is stepped over,
  // the zero length ends the walk, and the record behind it is not reached.
  EXPECT_EQ(seen, (std::vector<Outcome>{Outcome::Record, Outcome::Refused, Outcome::Record,
                                        Outcome::Unusable}));

  const std::vector<std::uint8_t> short_answer = {1, 2, 3};
  journal::UsnAnswer cut(short_answer);
  EXPECT_FALSE(cut.complete());
  EXPECT_FALSE(cut.has_more());
}

// The kept answers (seeds and findings of the fuzzer) are walked to their end cleanly.
TEST(UsnRecord, KeptAnswersAreWalkedToTheirEnd) {
  const std::filesystem::path folder = std::filesystem::path(DIVER_JOURNAL_FIXTURES);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    journal::UsnAnswer walk(bytes);
    std::size_t steps = 0;
    // A step that moves on takes at least one byte, so a walk needs no more steps than the answer
    // has bytes. The limit turns an endless walk into a failed check.
    while (walk.has_more() && steps < bytes.size()) {
      (void)walk.next();
      ++steps;
    }
    EXPECT_FALSE(walk.has_more()) << entry.path();
    ++files;
  }
  // An empty folder would otherwise pass without testing anything.
  EXPECT_GT(files, 0u);
}

TEST(UsnRecord, FileReferencesInDecimal) {
  EXPECT_EQ(journal::file_id_decimal({0, 0}), "0");
  EXPECT_EQ(journal::file_id_decimal({18446744073709551615u, 0}), "18446744073709551615");
  // The two halves form one 128-bit number, high times 2^64 plus low: a high half of 1 alone is
  // 2^64, and with all bits set the number is 2^128 - 1.
  EXPECT_EQ(journal::file_id_decimal({0, 1}), "18446744073709551616");
  EXPECT_EQ(journal::file_id_decimal({0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF}),
            "340282366920938463463374607431768211455");
}

TEST(JournalCursor, ParsesOnlyTheExactForm) {
  using journal::JournalCursor;
  // The identifier is an unsigned 64-bit number and the position a signed one; a value one past
  // either upper limit is refused, not wrapped. A number may have one sign, which needs digits
  // after it; a minus before the identifier, a space and a second colon are refused.
  const std::vector<std::pair<std::string, std::optional<JournalCursor>>> cases = {
      {"17:4096", JournalCursor{17, 4096}},
      {"+17:+4096", JournalCursor{17, 4096}},
      {"17:-5", JournalCursor{17, -5}},
      {"18446744073709551615:-9223372036854775808",
       JournalCursor{18446744073709551615u, std::numeric_limits<std::int64_t>::min()}},
      {"18446744073709551616:1", std::nullopt},
      {"1:9223372036854775808", std::nullopt},
      {"17:", std::nullopt},
      {":5", std::nullopt},
      {"1a:5", std::nullopt},
      {"1:2:3", std::nullopt},
      {"1: 2", std::nullopt},
      {"+:1", std::nullopt},
      {"1:-", std::nullopt},
      {"1:+-2", std::nullopt},
      {"-1:2", std::nullopt},
      {"17", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(journal::parse_journal_cursor(text), expected) << text;
  EXPECT_EQ(journal::format_journal_cursor(8, -3), "8:-3");
  EXPECT_EQ(journal::format_journal_cursor(17, 4096), "17:4096");
  EXPECT_EQ(journal::kSaveCursorUpsert.size(), 286u);
}

TEST(JournalRoots, PathBelowARootComparesAsciiWithoutCase) {
  EXPECT_TRUE(journal::path_within_root("C:\\Data", "C:\\Data"));
  EXPECT_TRUE(journal::path_within_root("c:\\data\\x.txt", "C:\\Data"));
  EXPECT_TRUE(journal::path_within_root("C:\\Data/x.txt", "C:\\Data"));
  // After the 7 characters of the root comes b, not a separator.
  EXPECT_FALSE(journal::path_within_root("C:\\Database", "C:\\Data"));
  EXPECT_FALSE(journal::path_within_root("C:\\Dat", "C:\\Data"));
  // A root stored with its separator matches only itself.
  EXPECT_FALSE(journal::path_within_root("C:\\x.txt", "C:\\"));
  // Only A-Z fold: Ä and ä stay apart.
  EXPECT_FALSE(journal::path_within_root("C:\\\xC3\xA4\\x", "C:\\\xC3\x84"));
}

TEST(PathResolver, CachesFoldersAndFallsBackToTheItemItself) {
  platform::FakeJournalDevice device;
  device.set_volume('C', {});
  auto fake = device.journal('C');
  fake->set_item({100, 0}, "\\Data");
  fake->set_item({101, 0}, "\\Data\\Docs");
  fake->set_item({7, 0}, "\\Data\\lost-parent.txt");
  fake->set_item({5, 0}, "\\");
  auto volume = device.open_volume('C');
  ASSERT_TRUE(volume);
  // Room for two folders, so that a third one pushes one out.
  journal::PathResolver resolver(**volume, 'C', 2);

  EXPECT_EQ(resolver.resolve({1, 0}, {100, 0}, "a.txt"), "C:\\Data\\a.txt");
  EXPECT_EQ(resolver.resolve({2, 0}, {100, 0}, "b.txt"), "C:\\Data\\b.txt");
  EXPECT_EQ(fake->opens_by_id(), 1);  // the folder came from the cache the second time
  // The volume's root already ends in a separator, and no second one is added.
  EXPECT_EQ(resolver.resolve({3, 0}, {5, 0}, "top.txt"), "C:\\top.txt");
  EXPECT_EQ(resolver.resolve({4, 0}, {101, 0}, "c.txt"), "C:\\Data\\Docs\\c.txt");
  EXPECT_EQ(resolver.cached(), 2u);  // least recently used first out: \Data
  EXPECT_EQ(resolver.resolve({1, 0}, {100, 0}, "a.txt"), "C:\\Data\\a.txt");
  // Opened so far: \Data, the volume's root, \Data\Docs, and \Data again after it had been pushed
  // out.
  EXPECT_EQ(fake->opens_by_id(), 4);

  // The parent is gone: the item's own path, else nothing.
  EXPECT_EQ(resolver.resolve({7, 0}, {999, 0}, "lost-parent.txt"), "C:\\Data\\lost-parent.txt");
  EXPECT_EQ(resolver.resolve({8, 0}, {999, 0}, "gone.txt"), std::nullopt);

  // A renamed folder leaves the cache with everything below it.
  fake->set_item({100, 0}, "\\Renamed");
  // A cached path does not follow a rename by itself: without this call the old \Data could still
  // be given for reference 100.
  resolver.forget_at_and_below("C:\\Data");
  EXPECT_EQ(resolver.resolve({1, 0}, {100, 0}, "a.txt"), "C:\\Renamed\\a.txt");
}

}  // namespace
}  // namespace diver::files::testing
