// The index writes of one journal poll, as the reader hands them to the index's writer thread
// (in order with the watcher's writes). Journal paths are Windows path text ("C:\Data\x"), so
// every subtree statement here uses both separators.
//
// A rename moves the row of the old path (and the rows below it) to the new path, keeping its
// id and with it its tags and project links, whichever source wrote the row; a rename onto a
// path that has a row keeps that row and drops the old path's. The new path is then refreshed
// from the disk like any written path.
#pragma once

#include <string>
#include <vector>

#include "files/db/connection_pool.h"

namespace diver::files::journal {

struct JournalChange {
  enum class Kind {
    Write,   // the row of `path` as the disk has it now, or gone with its subtree when absent
    Delete,  // the row of `path` and every row below it
    Rename,  // the rows of `old_path` and below it move to `path`
  };
  Kind kind = Kind::Write;
  std::string path;
  std::string old_path;
  std::string file_id;  // the record's file reference in decimal (Write)
  bool operator==(const JournalChange&) const = default;
};

// Applies `changes` in order, each in its own transaction; a change that fails is dropped and
// the rest go on. True when at least one write succeeded.
[[nodiscard]] bool apply_journal_changes(db::ConnectionPool& pool, const std::string& source_key,
                                         const std::vector<JournalChange>& changes);

// The final component of Windows path text ("C:\Data\x.txt" gives "x.txt").
[[nodiscard]] std::string windows_final_component(const std::string& path);

}  // namespace diver::files::journal
