// Brings the index back to life when it opens: rescans, watches and registers every enabled
// root and every default root, marks missing roots offline, prunes rows that lie under no root
// (keeping rows that carry tags or project links: the files commands create such rows by path
// and the user's labels must not vanish) and ends with "scan-finished". The roots of the pruning
// are those it began with and those registered or watched by the time it prunes: a folder the
// file manager scans while the restore runs is a root from then on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/app.h"

namespace diver::files::journal {

inline constexpr std::string_view kRootUnavailable = "Indexed root is currently unavailable";

void restore_index_roots(const shell::App& app);

// The root list: the registered roots, then each default root whose key is new. Pure.
[[nodiscard]] std::vector<std::string> merge_root_lists(const std::vector<std::string>& registered,
                                                        const std::vector<std::string>& defaults);

// The ids of rows (id, path) under none of `roots`, in row order. Pure.
struct IdPath {
  std::int64_t id;
  std::string path;
};
[[nodiscard]] std::vector<std::int64_t> ids_outside_roots(const std::vector<IdPath>& rows,
                                                          const std::vector<std::string>& roots);

}  // namespace diver::files::journal
