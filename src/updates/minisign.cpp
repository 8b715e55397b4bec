/*
 * Checks a file on disk against a base64 signature and a base64 public key; the first check that
 * fails becomes the `UpdateFailure`. Key and signature are wrapped twice: the outer base64 gives a
 * small text file, and its lines hold base64 again. The key ids are compared before the file is
 * opened, then the file's signature is verified over its digest or its mapped bytes, then the
 * global signature. The trusted comment's version is read last, because its text counts for
 * nothing until the global signature has covered it.
 */
#include "updates/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/errno_text.h"
#include "platform/unique_fd.h"

namespace diver::updates {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The space at the end belongs to the prefix: `parse_signature` cuts off exactly this length, and
// the global signature is checked over what remains, so one character more or less would make it
// fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool hashed = false;  // "ED": the signature covers the file's BLAKE2b-512
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

UpdateFailure failure(FailureKind kind, std::string text) { return {kind, std::move(text)}; }

// `sodium_init` returns 0 at first, 1 when the library was already set up and -1 on failure, hence
// `>= 0`. The result is kept for the life of the process, a failure included.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  // Four characters give three bytes, and the extra 3 cover a remainder: 10 characters reserve 2 *
  // 3 + 3 = 9 bytes.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, libsodium reports success even when it stopped at a foreign character,
  // so text with something behind the base64 is refused here. Line breaks are on the ignore list
  // and do no harm.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

// The lines are views into `text`, which must outlive them. A final line break adds no empty line:
// "a\nb\n" gives two lines, "a\n\nb" three.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without a line break `end` is npos, and `end + 1` would wrap to 0 and repeat the same line
    // forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<PublicKey, UpdateFailure> parse_public_key(std::string_view base64) {
  auto file = decode_base64(base64);
  if (!file) return std::unexpected(failure(FailureKind::Other, "the public key is not base64"));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(failure(FailureKind::Other, "the public key is no minisign key file"));
  auto raw = decode_base64(lines[1]);
  // The payload is 2 algorithm letters, 8 bytes of key id and 32 of key, 42 in all. The size is
  // tested first, so the letters and the copies below stay within `raw`.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' ||
      (*raw)[1] != 'd')
    return std::unexpected(failure(FailureKind::Other, "the public key is no Ed25519 key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
  return key;
}

// Broken outer base64 gives `SignatureBase64`, everything wrong inside it `SignatureDecoding`. The
// four lines needed are the untrusted comment, the signature, the trusted comment and the global
// signature; further lines are ignored.
std::expected<Signature, UpdateFailure> parse_signature(std::string_view base64) {
  auto file = decode_base64(base64);
  if (!file)
    return std::unexpected(failure(FailureKind::SignatureBase64, "the signature is not base64"));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(
        failure(FailureKind::SignatureDecoding, "the signature is no minisign signature file"));
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || (*raw)[0] != 'E' ||
      ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return std::unexpected(
        failure(FailureKind::SignatureDecoding, "the signature line cannot be decoded"));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(
        failure(FailureKind::SignatureDecoding, "the global signature cannot be decoded"));
  Signature signature;
  signature.hashed = (*raw)[1] == 'D';
  std::memcpy(signature.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(signature.signature.data(), raw->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  // Copied into a string because `lines` points into `file`, which ends with this function.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), crypto_sign_BYTES);
  return signature;
}

using platform::errno_text;

using Fd = platform::UniqueFd;

// The BLAKE2b-512 of the file, read in pieces: the package is never held whole.
std::expected<std::array<unsigned char, crypto_generichash_BYTES_MAX>, UpdateFailure> hash_file(
    int fd, const std::filesystem::path& path) {
  crypto_generichash_state state;
  // No key is used. The output length is part of BLAKE2b's parameters, so it must be the same here
  // and in the final call.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before it delivered data; the hash state is untouched and
      // the read is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(failure(FailureKind::FileSystem, errno_text("cannot read", path)));
    }
    if (got == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// The plain form signs the file itself; the file is mapped rather than read into memory.
std::expected<bool, UpdateFailure> verify_plain(int fd, const std::filesystem::path& path,
                                                const Signature& signature, const PublicKey& key) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(failure(FailureKind::FileSystem, errno_text("cannot stat", path)));
  const auto size = static_cast<std::size_t>(info.st_size);
  // `mmap` refuses a length of 0, so an empty file is verified as an empty message.
  if (size == 0) {
    return crypto_sign_verify_detached(signature.signature.data(), nullptr, 0, key.key.data()) == 0;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED)
    return std::unexpected(failure(FailureKind::FileSystem, errno_text("cannot map", path)));
  const bool ok = crypto_sign_verify_detached(signature.signature.data(),
                                              static_cast<const unsigned char*>(mapped), size,
                                              key.key.data()) == 0;
  ::munmap(mapped, size);
  // False means the check ran and the signature does not match; an error means the file could not
  // be examined. The caller gives the two different failure kinds.
  return ok;
}

}  // namespace

// The first pair whose key is followed directly by a colon wins, so "version" does not match
// "versions:2". From "timestamp:1\tversion:1.2.3" it returns "1.2.3", a view into `comment`;
// "version:" gives an empty value, not none.
std::optional<std::string_view> trusted_comment_value(std::string_view comment,
                                                      std::string_view key) {
  while (true) {
    const auto tab = comment.find('\t');
    std::string_view pair = comment.substr(0, tab);
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == ':')
      return pair.substr(key.size() + 1);
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

std::expected<void, UpdateFailure> verify_minisign_file(const std::filesystem::path& path,
                                                        std::string_view signature_base64,
                                                        std::string_view public_key_base64,
                                                        std::string_view expected_version) {
  if (!sodium_ready())
    return std::unexpected(failure(FailureKind::Other, "libsodium could not be initialised"));
  auto key = parse_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  if (signature->key_id != key->key_id)
    return std::unexpected(
        failure(FailureKind::SignatureVerification, "the signature was made with another key"));

  // `O_NOFOLLOW` makes the open fail when the last path component is a symbolic link. Either form
  // below reads through this one descriptor, and `hash_file` relies on it still standing at the
  // start.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0)
    return std::unexpected(failure(FailureKind::FileSystem, errno_text("cannot open", path)));
  bool valid = false;
  if (signature->hashed) {
    auto digest = hash_file(fd.get(), path);
    if (!digest) return std::unexpected(digest.error());
    // The signed message is the 64-byte digest itself, not the file.
    valid = crypto_sign_verify_detached(signature->signature.data(), digest->data(), digest->size(),
                                        key->key.data()) == 0;
  } else {
    auto checked = verify_plain(fd.get(), path, *signature, *key);
    if (!checked) return std::unexpected(checked.error());
    valid = *checked;
  }
  if (!valid)
    return std::unexpected(
        failure(FailureKind::SignatureVerification, "the signature does not match the package"));

  // The signed message is the 64 signature bytes followed directly by the comment: with
  // "version:1.2.3" that is 64 + 13 = 77 bytes.
  std::vector<unsigned char> global(signature->signature.begin(), signature->signature.end());
  global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global.data(), global.size(),
                                  key->key.data()) != 0)
    return std::unexpected(failure(FailureKind::SignatureVerification,
                                   "the trusted comment does not match its signature"));

  // The comment may name the version (the signing tool's defaults name none); a version it
  // names must be the one the endpoint announced.
  auto version = trusted_comment_value(signature->trusted_comment, "version");
  // The texts must be identical, without semantic-version ordering: "v1.2.0" does not match
  // "1.2.0".
  if (version && *version != expected_version)
    return std::unexpected(failure(FailureKind::SignatureVersionMismatch,
                                   "the signature is for version " + std::string(*version) +
                                       ", the release announced " + std::string(expected_version)));
  return {};
}

}  // namespace diver::updates
