/*
 * Fetches organisation logos and stamp images from a scripted portal and checks which bytes come
 * back and which are refused. A test scripts a reply for a path, calls the matching fetch function
 * through the fixture's client and compares the result with a Bytes value holding either the body
 * or a PortalError. The same paths are scripted again and again on one fixture, so each script
 * call has to come before the fetch that is meant to see it.
 */
#include "zuvevu/images.h"

#include <gtest/gtest.h>

#include "portal_fixture.h"
#include "printers.h"

namespace diver::zuvevu {
namespace {

using zuvevu_testing::PortalFixture;
using zuvevu_testing::ScriptedReply;

constexpr const char* kOrg = "00000000-0000-0000-0000-0000000000aa";
constexpr const char* kStamp = "00000000-0000-0000-0000-0000000000bb";
constexpr const char* kNoImage = "Das Portal hat kein passendes Bild geliefert.";

// The explicit length keeps the zero bytes inside the literal. Without it the string would stop at
// the first zero and hold 8 bytes instead of 16.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kJpeg("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
const std::string kWebp("RIFF\x24\0\0\0WEBPVP8 ", 16);
const std::string kGif("GIF89a\x01\0\x01\0", 10);
const std::string kSvg(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");

ScriptedReply image(std::string body, std::string type = "image/png") {
  ScriptedReply reply;
  reply.headers = {{"Content-Type", std::move(type)}};
  reply.body = std::move(body);
  return reply;
}

// A body of exactly `size` bytes that begins as `head` does.
std::string sized(const std::string& head, std::size_t size) {
  std::string body = head;
  // Both heads passed in are far shorter than the limits, so this pads with 'x' and leaves the
  // leading bytes intact; a size below the head's length would cut them off.
  body.resize(size, 'x');
  return body;
}

using Bytes = std::expected<std::string, PortalError>;

TEST(PortalImages, TellTheKindByTheLeadingBytesWhateverTheHeaderSays) {
  PortalFixture fixture;
  auto client = fixture.client();
  const Bytes no_image(std::unexpected(protocol_error(kNoImage)));
  struct Case {
    const char* what;
    ScriptedReply reply;
    Bytes logo;
    Bytes stamp;
  };
  // Logos accept PNG, JPEG and WebP, stamps PNG and JPEG, which is why the webp row expects
  // different results. The mislabelled rows show that the header neither spoils a good PNG nor
  // rescues a GIF.
  const Case cases[] = {
      {"png", image(kPng), kPng, kPng},
      {"png labelled as text", image(kPng, "text/html"), kPng, kPng},
      {"jpeg", image(kJpeg, "image/jpeg"), kJpeg, kJpeg},
      {"webp", image(kWebp, "image/webp"), kWebp, no_image},
      {"gif", image(kGif, "image/gif"), no_image, no_image},
      {"gif labelled as png", image(kGif, "image/png"), no_image, no_image},
      {"svg", image(kSvg, "image/svg+xml"), no_image, no_image},
      {"empty body", image(""), no_image, no_image},
      {"png signature cut short", image(kPng.substr(0, 7)), no_image, no_image},
      {"riff without webp", image(std::string("RIFF\x24\0\0\0WAVE", 12)), no_image, no_image},
      {"riff cut short", image("RIFF\x24\0\0\0WEB"), no_image, no_image},
      {"jpeg cut short", image("\xFF\xD8"), no_image, no_image},
  };
  for (const auto& c : cases) {
    fixture.portal.script("/api/organization-logo", c.reply);
    fixture.portal.script("/api/file-stamps/image", c.reply);
    EXPECT_EQ(fetch_organization_logo(*client, "tok", kOrg), c.logo) << c.what;
    EXPECT_EQ(fetch_stamp_image(*client, "tok", kOrg, kStamp), c.stamp) << c.what;
  }
}

TEST(PortalImages, AreRefusedPastTheirLimitAndAskForTheirOwnQuery) {
  PortalFixture fixture;
  auto client = fixture.client();
  const Bytes too_large(std::unexpected(protocol_error("Die Antwort des Portals ist zu gross.")));

  // A chunked reply announces no total length, so the limit has to hold for bytes counted on
  // arrival as well as for a declared length.
  for (auto framing : {ScriptedReply::Framing::Length, ScriptedReply::Framing::Chunked}) {
    const std::string logo = sized(kWebp, kLogoLimit);
    ScriptedReply at_limit = image(logo);
    at_limit.framing = framing;
    at_limit.chunk_bytes = 65'536;
    fixture.portal.script("/api/organization-logo", at_limit);
    EXPECT_EQ(fetch_organization_logo(*client, "tok", kOrg), Bytes(logo));
    // One byte past the limit with an accepted WebP head, so the size is the sole reason for
    // refusal. The limit itself is still allowed.
    ScriptedReply over = image(sized(kWebp, kLogoLimit + 1));
    over.framing = framing;
    over.chunk_bytes = 65'536;
    fixture.portal.script("/api/organization-logo", over);
    EXPECT_EQ(fetch_organization_logo(*client, "tok", kOrg), too_large);

    const std::string stamp = sized(kJpeg, kStampImageLimit);
    ScriptedReply stamp_at_limit = image(stamp);
    stamp_at_limit.framing = framing;
    fixture.portal.script("/api/file-stamps/image", stamp_at_limit);
    EXPECT_EQ(fetch_stamp_image(*client, "tok", kOrg, kStamp), Bytes(stamp));
    ScriptedReply stamp_over = image(sized(kJpeg, kStampImageLimit + 1));
    stamp_over.framing = framing;
    fixture.portal.script("/api/file-stamps/image", stamp_over);
    EXPECT_EQ(fetch_stamp_image(*client, "tok", kOrg, kStamp), too_large);
  }

  const auto logos = fixture.portal.requests_to("/api/organization-logo");
  // Stops the test here if nothing was recorded, because the next lines read element 0.
  ASSERT_FALSE(logos.empty());
  EXPECT_EQ(logos[0].target,
            std::string("/api/organization-logo?organizationId=") + kOrg + "&variant=light");
  EXPECT_EQ(logos[0].header("Accept"), "image/*");
  EXPECT_EQ(logos[0].header("Authorization"), "Bearer tok");
  const auto stamps = fixture.portal.requests_to("/api/file-stamps/image");
  ASSERT_FALSE(stamps.empty());
  EXPECT_EQ(stamps[0].target,
            std::string("/api/file-stamps/image?organizationId=") + kOrg + "&id=" + kStamp);

  // An HTTP error status becomes its own error kind, not the missing-image message, although this
  // reply has no image either.
  fixture.portal.script("/api/organization-logo", ScriptedReply{.status = 404});
  EXPECT_EQ(fetch_organization_logo(*client, "tok", kOrg),
            Bytes(std::unexpected(PortalError{.kind = PortalErrorKind::NotFound})));
}

TEST(PortalImages, TravelToThePageAsByteValues) {
  // Bytes are written as unsigned numbers: 0x89 gives 137 and 0xff gives 255, where a signed char
  // would give -119 and -1. The length 4 keeps the zero byte in the input.
  EXPECT_EQ(image_reply(std::string("\x89P\0\xff", 4)).dump(), "[137,80,0,255]");
  EXPECT_EQ(image_reply("").dump(), "[]");
}

}  // namespace
}  // namespace diver::zuvevu
