// Signature checks of downloaded releases in the minisign format, with libsodium: the key id
// must match, the Ed25519 signature must hold over the file (over its BLAKE2b-512 hash for the
// hashed "ED" form), the global signature over the signature and its trusted comment, and a
// version the trusted comment names ("version:<semver>" among its tab-separated pairs) must be
// the announced one, so that an older, validly signed package cannot be passed off as a newer
// release.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "updates/release.h"

namespace diver::updates {

// Checks the file at `path` against `signature_base64` (base64 of a minisign signature file)
// with `public_key_base64` (base64 of a minisign public key file). The failure has a signature
// kind; a file that cannot be read gives FileSystem.
[[nodiscard]] std::expected<void, UpdateFailure> verify_minisign_file(
    const std::filesystem::path& path, std::string_view signature_base64,
    std::string_view public_key_base64, std::string_view expected_version);

// The value of `key` among the tab-separated "key:value" pairs of a trusted comment.
[[nodiscard]] std::optional<std::string_view> trusted_comment_value(std::string_view comment,
                                                                    std::string_view key);

}  // namespace diver::updates
