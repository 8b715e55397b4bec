// The full-text entries of a scan's bulk of new rows, added inside the scan's transaction.
//
// `BulkFullTextSettings` sets the full-text table up for one large fill and back.
// `SideFullTextFill` builds the entries of the new rows on threads of their own while the rows
// themselves are written: into private temporary databases (one per share of the rows) holding a
// table of the same definition and settings, whose full-text tables are then copied into the
// index's. Only for a full-text table that holds nothing yet, whose tables then get what the fill
// in place would have written.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "files/db/file_rows.h"
#include "files/db/sqlite_connection.h"

namespace diver::files::index {

// The full-text settings of a bulk fill until `restore`, which sets back what was stored.
class BulkFullTextSettings {
 public:
  explicit BulkFullTextSettings(db::Connection& connection) : connection_(connection) {}

  [[nodiscard]] db::SqlResult<void> apply();
  [[nodiscard]] db::SqlResult<void> restore();
  // True when `restore` writes a setting.
  bool changed_any() const { return !changed_.empty(); }

 private:
  struct Changed {
    std::string_view key;
    std::int64_t when_unset;
    std::optional<std::int64_t> before;
  };

  db::Connection& connection_;
  std::vector<Changed> changed_;
};

// True when the index's full-text table holds no entry and no segment.
[[nodiscard]] db::SqlResult<bool> full_text_is_empty(db::Connection& connection);

class SideFullTextFill {
 public:
  // Reads the table's definition and stored settings through `connection` and starts the build:
  // in `parts` databases at once, each over its share of the rows (in id order), whose segments
  // are then put together. The rows (their ids, names and paths) must outlive the fill.
  [[nodiscard]] static db::SqlResult<std::unique_ptr<SideFullTextFill>> start(
      db::Connection& connection, std::span<const db::FileRowValues> rows, std::size_t parts = 1);
  // Stops a build that was not finished.
  ~SideFullTextFill();
  SideFullTextFill(const SideFullTextFill&) = delete;
  SideFullTextFill& operator=(const SideFullTextFill&) = delete;

  // Waits for the build; an error leaves the index untouched, for the fill in place.
  [[nodiscard]] db::SqlResult<void> wait();
  // Fills the (still empty) full-text tables of `connection` with the finished build.
  [[nodiscard]] db::SqlResult<void> copy_into(db::Connection& connection);

 private:
  struct Part {
    std::span<const db::FileRowValues> rows;
    std::unique_ptr<db::Connection> side;
    std::optional<db::SqlResult<void>> built;
    std::jthread thread;  // last: joined before the rest goes
  };

  SideFullTextFill() = default;
  db::SqlResult<void> build(Part& part, const std::string& definition,
                            const std::vector<std::pair<std::string, db::SqlValue>>& settings);
  // The records of several parts, put together (segment ids of part k raised by offsets_[k]).
  db::SqlResult<void> merge_records();

  std::atomic<bool> stop_{false};
  std::vector<std::uint64_t> offsets_;
  std::vector<unsigned char> structure_;
  std::vector<unsigned char> averages_;
  std::vector<std::unique_ptr<Part>> parts_;  // last: their threads end before the rest goes
};

}  // namespace diver::files::index
