// What the file manager's address field accepts as a folder: the typed text made into a path,
// with the shorthands the field understands (a leading "~", the word home, environment
// variables written as %NAME%, surrounding quotes and blanks), and that path resolved against
// the folder the page shows. Pure: the home folder and the environment are arguments.
//
// This build runs `PathStyle::Posix`: '/' stays, a path is absolute when it begins with '/', and
// a path is cleaned by its components (repeated and trailing separators and "." components go),
// so that one folder has one spelling. The Windows style turns '/' into '\' and completes a bare
// drive ("D:" becomes "D:\").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/path_safety.h"

namespace diver::files {

// The value of an environment variable that is set and is text; none otherwise.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_environment(std::string_view name);

// Leading and trailing Unicode white space removed.
std::string_view trim_white_space(std::string_view text);
// ASCII letters lower-cased; every other byte as it is.
std::string ascii_lower(std::string_view text);
bool ascii_equals_ignoring_case(std::string_view a, std::string_view b);

// %NAME% replaced by the variable's value where it is set; an unset one stays as typed.
std::string expand_environment(std::string_view text, const EnvironmentLookup& lookup);

// The typed text made into a path text: blanks and quotes around it removed, variables
// expanded, then the style's separators.
std::string normalize_folder_text(std::string_view text, PathStyle style,
                                  const EnvironmentLookup& lookup);

// The folder a typed text names: the home folder for nothing, "~" or the word home; below it
// for "~/…"; an absolute path as it is; anything else below the current folder (the home folder
// when the current text is the word home, or is not absolute).
std::string resolve_typed_folder(std::string_view typed, std::string_view current,
                                 std::string_view home, PathStyle style,
                                 const EnvironmentLookup& lookup);

// `base` and a relative `rest` joined with one separator.
std::string join_path(std::string_view base, std::string_view rest, PathStyle style);
// Posix: repeated separators, "." components and trailing separators removed ("/" stays).
// Windows: the text as it is.
std::string clean_path(std::string_view path, PathStyle style);

// The last component of a clean path; none for a root, an empty path or a final "..".
std::optional<std::string> last_component(std::string_view path, PathStyle style);
// The folder holding the last component; none where there is no last component.
std::optional<std::string> parent_path(std::string_view path, PathStyle style);

// A path as the pages show it: invalid UTF-8 replaced by U+FFFD; in the Windows style without a
// verbatim prefix ("\\?\UNC\server" becomes "\\server", a plain "\\?\" is dropped).
std::string display_path_text(std::string_view path, PathStyle style);

}  // namespace diver::files
