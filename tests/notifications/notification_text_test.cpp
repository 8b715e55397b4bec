/*
 * Checks how notification texts are judged and cleaned. check_notification tests the lengths and
 * the tag on the text as received, then cleans title and body and refuses a title with nothing
 * left. normalize_notification_text handles one line, and clean_notification_body gives that
 * treatment to a body line by line.
 */
#include "notifications/notification_text.h"

#include <gtest/gtest.h>

#include <string>

namespace diver::notifications {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(NotificationText, ChecksComeInOrderAndCountCharactersAsReceived) {
  struct Case {
    const char* name;
    std::string title, body, tag;
    std::string refused;  // empty: accepted
  };
  // "ä" takes two bytes in UTF-8, so a limit that counted bytes would refuse this title.
  const std::string umlauts = repeat("ä", 120);  // 240 bytes
  const Case cases[] = {
      {"title of 120", repeat("a", 120), "", "", ""},
      {"title of 121", repeat("a", 121), "", "", "title is too long"},
      {"title of 120 umlauts", umlauts, "", "", ""},
      {"121 blanks are too long, not empty", repeat(" ", 121), "", "", "title is too long"},
      {"blanks and tabs only", "  \t \t", "", "", "title is empty"},
      {"body of 300", "t", repeat("b", 300), "", ""},
      {"body of 301", "t", repeat("b", 301), "", "body is too long"},
      {"body before tag", "t", repeat("b", 301), "a.b", "body is too long"},
      {"tag of 80", "t", "", repeat("x", 80), ""},
      {"tag of 81", "t", "", repeat("x", 81), "invalid tag"},
      {"tag with a full stop", "t", "", "chat.1", "invalid tag"},
      {"tag with a blank", "t", "", "chat 1", "invalid tag"},
      {"tag with a non-ASCII letter", "t", "", "chät", "invalid tag"},
      {"tag of every allowed kind", "t", "", "Chat-42:new_Msg", ""},
      {"empty tag", "t", "", "", ""},
      {"tag before the empty title", " ", "", "a b", "invalid tag"},
  };
  // Cases with two faults pin the order: 121 blanks fail on length before they can count as empty,
  // and a blank title with the tag "a b" fails on the tag.
  for (const auto& c : cases) {
    auto checked = check_notification(c.title, c.body, c.tag);
    if (c.refused.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      // This must be an ASSERT, because error() may not be read from a result that holds a value.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.refused) << c.name;
    }
  }
}

TEST(NotificationText, NormalizingFoldsWhiteSpaceAndDropsControls) {
  struct Case {
    std::string in, out;
  };
  // A control is removed without leaving a blank and without splitting the white space around it:
  // tab, \x07 and blank between "Hallo" and "Welt" still fold into one blank.
  const Case cases[] = {
      {"  Hallo \t\x07 Welt  ", "Hallo Welt"},
      {"a\x01z", "az"},
      {"a\x01 \x02z", "a z"},
      {"a\xc2\x85z", "a z"},                 // U+0085 is white space, not a control
      {"a\xc2\x9fz", "az"},                  // U+009F is a control
      {"a\xe3\x80\x80z", "a z"},             // U+3000
      {"a\xe2\x80\xafz", "a z"},             // U+202F
      {"a\xe2\x80\x8bz", "a\xe2\x80\x8bz"},  // U+200B is neither: kept
      {"\x7f", ""},
      {"", ""},
      {"Grüße", "Grüße"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_notification_text(c.in), c.out) << c.in;
}

TEST(NotificationText, BodyLinesAreCleanedOneByOneAndEmptyOnesDropped) {
  // The \r before each \n is white space at a line's end and is trimmed. The second line is then
  // empty and dropped, and no line break is left at the end.
  EXPECT_EQ(clean_notification_body("Hallo\r\n\r\n  Welt  \n"), "Hallo\nWelt");
  EXPECT_EQ(clean_notification_body("\n\n\n"), "");
  EXPECT_EQ(clean_notification_body("eins\n \t\nzwei\x01\ndrei"), "eins\nzwei\ndrei");
  // Unlike a title, a body may be empty after cleaning: two line breaks become an empty string and
  // the notification is accepted.
  auto checked = check_notification(" Neue  Nachricht ", "\n\n", "chat");
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, (CleanNotification{"Neue Nachricht", ""}));
}

}  // namespace
}  // namespace diver::notifications
