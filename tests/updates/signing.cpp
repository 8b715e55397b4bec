/*
 * Makes throwaway keys and signatures by running the minisign tool through the shell, and hands
 * them out as base64 of the tool's whole files. The constructor writes the key pair that sign()
 * later reads from the same directory. A command that fails throws, which ends the test.
 */
#include "signing.h"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace diver::updates_testing {

namespace {

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the text, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string base64(const std::string& bytes) {
  std::vector<char> out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The buffer length includes the terminating zero, where this constructor stops.
  return std::string(out.data());
}

std::string unbase64(const std::string& text) {
  // Decoded bytes are fewer than the base64 characters, so the text's size is enough; length holds
  // the real count.
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not base64: " + text);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string comment_for(const std::string& version) {
  return "timestamp:1767225600\tfile:diver-desktop\tversion:" + version;
}

SigningKey::SigningKey() {
  // -W makes a key without a password, so the tool does not stop to ask for one here or when
  // signing.
  run("minisign -G -W -f -p " + quoted((dir_ / "key.pub").string()) + " -s " +
      quoted((dir_ / "key.sec").string()) + " >/dev/null 2>&1");
  public_key_ = base64(testing::read_file(dir_ / "key.pub"));
}

std::string SigningKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                             SignatureForm form) const {
  const auto signature = dir_ / "last.minisig";
  // Each call reuses this path; removing the old file keeps an earlier signature from being read
  // as the new one.
  std::filesystem::remove(signature);
  run(std::string("minisign -S ") + (form == SignatureForm::Legacy ? "-l " : "") + "-s " +
      quoted((dir_ / "key.sec").string()) + " -m " + quoted(file.string()) + " -x " +
      quoted(signature.string()) + " -t " + quoted(trusted_comment) + " >/dev/null 2>&1");
  return base64(testing::read_file(signature));
}

}  // namespace diver::updates_testing
