/*
 * Checks verify_minisign_file with signatures that a freshly made key writes over a small package
 * file. The accepting tests cover both signature forms and trusted comments that carry no version.
 * The refusing tests change the key, the signature text, the expected version or the package, and
 * compare the failure kind; the table of refusals also checks the text shown to the user. The last
 * test works on plain strings and covers how a value is found in a trusted comment.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "signing.h"
#include "support/temp_dir.h"

namespace diver::updates {
namespace {

using updates_testing::comment_for;
using updates_testing::SignatureForm;
using updates_testing::SigningKey;

class MinisignCheck : public ::testing::Test {
 protected:
  // dir is a member, so it is constructed before this body writes into it. Each test gets its own
  // fixture object, hence its own directory and key.
  MinisignCheck() { testing::write_file(package(), "new program bytes\n"); }
  std::filesystem::path package() const { return dir / "package"; }

  testing::TempDir dir;
  SigningKey key;
};

TEST_F(MinisignCheck, AcceptsBothFormsTheToolWrites) {
  for (auto form : {SignatureForm::Hashed, SignatureForm::Legacy}) {
    const auto signature = key.sign(package(), comment_for("1.2.3"), form);
    auto verified = verify_minisign_file(package(), signature, key.public_key(), "1.2.3");
    EXPECT_TRUE(verified) << (verified ? "" : verified.error().text);
  }
}

TEST_F(MinisignCheck, AcceptsATrustedCommentThatNamesNoVersion) {
  // What the signing tool writes by default, and a comment of other pairs only.
  for (const std::string& comment :
       {std::string("timestamp:1767225600\tfile:diver-desktop"), std::string("signed by ci")}) {
    const auto signature = key.sign(package(), comment);
    auto verified = verify_minisign_file(package(), signature, key.public_key(), "1.2.3");
    EXPECT_TRUE(verified) << comment << ": " << (verified ? "" : verified.error().text);
  }
}

// A comment without a version passes in the test above, but one that names a different version
// must fail here even though its signature is valid.
TEST_F(MinisignCheck, RefusesWhatDoesNotProveTheRelease) {
  SigningKey other;
  const auto good = key.sign(package(), comment_for("1.2.3"));
  const auto file = updates_testing::unbase64(good);
  // The signature line is the second line: flip one of its last characters.
  auto flipped_line = file;
  // The inner find stops at the end of the first line, the outer one at the end of the second.
  // Three characters before that newline lies inside the signature bytes, clear of the base64
  // padding. An 'A' becomes 'B' and anything else becomes 'A', so the character is sure to change.
  const auto second_end = flipped_line.find('\n', flipped_line.find('\n') + 1);
  flipped_line[second_end - 3] = flipped_line[second_end - 3] == 'A' ? 'B' : 'A';
  // The trusted comment changed after signing: the global signature no longer holds.
  auto changed_comment = file;
  const auto version_at = changed_comment.find("version:1.2.3");
  // The new text has the same 13 characters. Its case expects 1.2.4, so the version would match
  // and only the signature can cause the refusal.
  changed_comment.replace(version_at, 13, "version:1.2.4");

  struct Case {
    const char* name;
    std::string signature;
    std::string public_key;
    std::string expected_version;
    FailureKind kind;
  };
  // The 1.2.33 case would slip through if the comment's 1.2.3 were compared as a prefix.
  const Case cases[] = {
      {"another key", other.sign(package(), comment_for("1.2.3")), key.public_key(), "1.2.3",
       FailureKind::SignatureVerification},
      {"a bad signature", updates_testing::base64(flipped_line), key.public_key(), "1.2.3",
       FailureKind::SignatureVerification},
      {"an altered trusted comment", updates_testing::base64(changed_comment), key.public_key(),
       "1.2.4", FailureKind::SignatureVerification},
      {"another version", key.sign(package(), comment_for("1.2.2")), key.public_key(), "1.2.3",
       FailureKind::SignatureVersionMismatch},
      {"a version prefix", key.sign(package(), comment_for("1.2.3")), key.public_key(), "1.2.33",
       FailureKind::SignatureVersionMismatch},
      {"no base64", "%%%", key.public_key(), "1.2.3", FailureKind::SignatureBase64},
      {"no signature file", updates_testing::base64("hello\n"), key.public_key(), "1.2.3",
       FailureKind::SignatureDecoding},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign_file(package(), c.signature, c.public_key, c.expected_version);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().kind, c.kind) << c.name << ": " << verified.error().text;
    // The install text is passed as the fallback, so getting kSignatureText shows that the failure
    // kind decided.
    EXPECT_EQ(update_failure_text(verified.error(), kInstallFailedText), kSignatureText) << c.name;
  }
}

TEST_F(MinisignCheck, RefusesATamperedPackageInEitherForm) {
  for (auto form : {SignatureForm::Hashed, SignatureForm::Legacy}) {
    const auto signature = key.sign(package(), comment_for("1.2.3"), form);
    testing::write_file(package(), "new program bytes\n!");
    auto verified = verify_minisign_file(package(), signature, key.public_key(), "1.2.3");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind, FailureKind::SignatureVerification);
    // The next round signs this same file. Without the reset it would sign the tampered bytes, and
    // writing them again would leave the signature valid.
    testing::write_file(package(), "new program bytes\n");
  }
}

TEST(TrustedComment, FindsAPairAmongTabSeparatedOnes) {
  struct Case {
    std::string_view comment;
    std::optional<std::string_view> version;
  };
  // The key must fill a tab-separated field up to its first colon: "file:version:1.2.3" belongs to
  // "file", "versions" is a different key, and a space does not separate pairs.
  const Case cases[] = {
      {"timestamp:1\tfile:x\tversion:1.2.3", "1.2.3"},
      {"version:1.2.3", "1.2.3"},
      {"version:1.2.3\tfile:x", "1.2.3"},
      {"timestamp:1\tfile:version:1.2.3", std::nullopt},
      {"versions:1.2.3", std::nullopt},
      {"timestamp:1 version:1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trusted_comment_value(c.comment, "version"), c.version) << c.comment;
}

}  // namespace
}  // namespace diver::updates
