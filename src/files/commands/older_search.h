// The older search of the index, without its full-text table: up to 100 rows whose name or
// path holds a text, optionally narrowed to one tag, one project (names compared exactly) and
// one folder, newest modification first, each with its tags and projects and, under a project
// filter, its position in that project. With no text and no filter it lists the 100 newest.
//
// The user's text is matched literally: its '%', '_' and '\' are escaped for LIKE, so only the
// letters A to Z match regardless of case. The folder is matched exactly, letter case included,
// as the file system compares paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/commands/files_call.h"
#include "files/db/connection_pool.h"
#include "files/db/file_record.h"
#include "shell/app.h"

namespace diver::files {

struct OlderSearch {
  std::string query;  // empty: no text condition (it is not trimmed)
  std::optional<std::string> tag;
  std::optional<std::string> project;
  std::optional<std::string> folder;
};

// `text` with '\', '%' and '_' escaped by '\' for "LIKE … ESCAPE '\'".
[[nodiscard]] std::string escape_like(std::string_view text);

// The statement and its bound values.
struct SqlWithParams {
  std::string sql;
  std::vector<db::SqlValue> params;
};
[[nodiscard]] SqlWithParams older_search_statement(const OlderSearch& search);

[[nodiscard]] db::SqlResult<std::vector<FileRecord>> search_files_query(db::ConnectionPool& pool,
                                                                        const OlderSearch& search);

// The commands: arguments, the index's pool, the window guard, then the search.
shell::Reply search_files_command(FilesCall& call);
shell::Reply get_all_files_command(FilesCall& call);

}  // namespace diver::files
