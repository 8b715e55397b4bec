// When two path texts are the same path for the index.
//
// On this machine paths are case-sensitive and "/" separates, so the key is the path itself
// without trailing separators (the root "/" stays "/"). The rule written for Windows path text
// ("/" turned into "\", then the full Unicode default lower-case mapping, locale-independent)
// is kept under `PathStyle::Windows`. Keys are compared in memory only, never stored.
#pragma once

#include <string>
#include <string_view>

namespace diver::files::index {

enum class PathStyle { Posix, Windows };

// The path style of this build.
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;

[[nodiscard]] std::string normalize_path_key(std::string_view path,
                                             PathStyle style = kNativePathStyle);

// The full Unicode default lower-case mapping of UTF-8 text, final sigma included; invalid
// bytes pass unchanged.
[[nodiscard]] std::string unicode_lower(std::string_view text);

// The path with every trailing separator of the style removed (the Posix root "/" stays).
[[nodiscard]] std::string strip_trailing_separators(std::string_view path,
                                                    PathStyle style = kNativePathStyle);

// The text under which an index root of this machine is walked, recorded and watched: runs of
// "/" collapsed, "." components dropped and no trailing "/" (the root "/" stays). So "/x/Data/",
// "/x//Data" and "/x/./Data" all name the rows of "/x/Data". ".." stays: behind a link it need
// not lead to the lexical parent. A relative text stays relative ("." when nothing is left).
[[nodiscard]] std::string normalize_root_path(std::string_view root);

// True when `path` equals `root` or lies below it, by key.
[[nodiscard]] bool path_is_at_or_below(std::string_view path_key, std::string_view root_key,
                                       PathStyle style = kNativePathStyle);

}  // namespace diver::files::index
