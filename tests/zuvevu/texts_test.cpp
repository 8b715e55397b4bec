/*
 * Pins down, in tables of inputs and results, which ids count as UUIDs, how an accepted id is
 * passed on, and how text is cleared of control characters and cut to a length.
 */
#include "zuvevu/texts.h"

#include <gtest/gtest.h>

#include "printers.h"

namespace diver::zuvevu {
namespace {

TEST(CheckUuid, AcceptsOnlyFiveHexGroupsOfTheirLengths) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The right length is not enough: "123e-4567e89b-..." has 36 characters too, but its first
  // hyphen is misplaced.
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-42661417400F", true},
      {"123e4567-E89b-12d3-a456-426614174000", true},
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {" 123e4567-e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-426614174000 ", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e-4567e89b-12d3-a456-426614174000", false},
      {"123e4567_e89b_12d3_a456_426614174000", false},
      {"123g4567-e89b-12d3-a456-426614174000", false},
      {"urn:uuid:123e4567-e89b-12d3-a456-4266", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_uuid(c.text), c.accepted) << c.text;
}

TEST(CheckUuid, AnAcceptedIdGoesOnInSmallLettersAndARefusedOneNamesItsLabel) {
  using Checked = std::expected<std::string, ZuvevuError>;
  EXPECT_EQ(checked_uuid("ABCDEF12-3456-7890-ABCD-EF1234567890", "Firmen-ID"),
            Checked("abcdef12-3456-7890-abcd-ef1234567890"));
  EXPECT_EQ(checked_uuid("42", "Datei-ID"),
            Checked(std::unexpected(ZuvevuError{ZuvevuErrorCode::Invalid, "Ungültige Datei-ID."})));
}

TEST(StripControlChars, DropsControlCharactersAndKeepsAtMostTheCount) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // The count applies to what is kept: the tab in "\tabcde" uses up none of the 3, so "abc" comes
  // out, not "ab". Some literals are split because a hex escape takes in every hex digit after it:
  // "\x7f" followed directly by "d" would be read as one escape.
  const Case cases[] = {
      {"\tabcde", 3, "abc"},
      {"abc", 0, ""},
      {"a\nb\rc\x7f"
       "d",
       10, "abcd"},
      {"a\xc2\x85"
       "b\xc2\x9f"
       "c",
       10, "abc"},                                          // U+0085, U+009F
      {"\xc3\xa4\xc3\xb6\xc3\xbc", 2, "\xc3\xa4\xc3\xb6"},  // characters, not bytes
      {"\xc2\xa0"
       "x",
       5,
       "\xc2\xa0"
       "x"},  // U+00A0 is no control character
      {std::string(1, '\0') + "z", 5, "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_control_chars(c.text, c.max), c.expected) << c.text;
}

}  // namespace
}  // namespace diver::zuvevu
