// Release keys and signatures for the tests, made with the minisign tool itself at test time:
// what the updater checks is the format a real signer writes.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace diver::updates_testing {

enum class SignatureForm { Hashed, Legacy };

class SigningKey {
 public:
  SigningKey();
  // base64 of the public key file, as the build setting holds it.
  const std::string& public_key() const { return public_key_; }
  // base64 of the signature file of `file`, with `trusted_comment` as its trusted comment.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   SignatureForm form = SignatureForm::Hashed) const;

 private:
  testing::TempDir dir_;
  std::string public_key_;
};

std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);

// The comment minisign writes by default, with the release's version among its pairs.
std::string comment_for(const std::string& version);

}  // namespace diver::updates_testing
