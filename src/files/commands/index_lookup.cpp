/*
 * Builds the text of the batch queries, one '?' for each value; the caller binds the values
 * themselves, in the same number.
 */
#include "files/commands/index_lookup.h"

#include <fmt/format.h>

namespace diver::files {

// Two characters per value are reserved: three values give "?,?,?", five characters. A count of 0
// gives an empty text, so the list reads "IN ()".
std::string placeholders(std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out.push_back(',');
    out.push_back('?');
  }
  return out;
}

std::string rows_by_path_sql(std::size_t count) {
  return fmt::format("SELECT * FROM files WHERE path IN ({})", placeholders(count));
}

std::string tags_by_file_sql(std::size_t count) {
  return fmt::format(
      "SELECT ft.file_id, t.* FROM tags t JOIN file_tags ft ON t.id = ft.tag_id WHERE ft.file_id "
      "IN ({})",
      placeholders(count));
}

std::string projects_by_file_sql(std::size_t count) {
  return fmt::format(
      "SELECT fp.file_id, p.* FROM projects p JOIN file_projects fp ON p.id = fp.project_id WHERE "
      "fp.file_id IN ({})",
      placeholders(count));
}

}  // namespace diver::files
