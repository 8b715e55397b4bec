// Registration of index roots in `index_roots`: the preferred live-update backend, the journal
// source key of a drive-letter volume ("ntfs-usn:C") and the active backend. For a volume with a
// usable change journal exactly one reader thread ("ntfs-usn-C") runs per process; every other
// root runs on the directory watcher alone ("notify"), with the reason stored in `last_error`.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/journal/reader_pacing.h"
#include "shell/app.h"

namespace diver::files {

struct NativeJournalManager {
  static constexpr std::string_view kTypeName =
      "zuvevu_ravud_desktop_lib::files::journal::NativeJournalManager";
  std::mutex mutex;
  std::set<std::string> running;  // source keys whose reader was started; only grows
  // The body of a started reader's thread; none: the thread ends at once (tests of the
  // registration alone). `journal::make_native_journal_manager` sets the journal reader.
  std::function<void(const journal::ReaderInputs&)> reader;
  // Ends the readers' pauses when this state goes away with the application.
  std::shared_ptr<journal::StopSignal> stop = std::make_shared<journal::StopSignal>();
  NativeJournalManager() = default;
  NativeJournalManager(const NativeJournalManager&) = delete;
  NativeJournalManager& operator=(const NativeJournalManager&) = delete;
  ~NativeJournalManager() { stop->request(); }
};

namespace journal {

inline constexpr std::string_view kUpsertIndexRoot = R"(
        INSERT INTO index_roots (
            path, preferred_backend, active_backend, source_key,
            enabled, last_scan_at, last_error, updated_at
        )
        VALUES (?, ?, ?, ?, 1, unixepoch(), NULL, unixepoch())
        ON CONFLICT(path) DO UPDATE SET
            preferred_backend = excluded.preferred_backend,
            source_key = excluded.source_key,
            enabled = 1,
            last_scan_at = unixepoch(),
            last_error = NULL,
            updated_at = unixepoch()
        )";

// The upper-case drive letter of a path text ("C:\…", "c:/…"), none for anything else.
[[nodiscard]] std::optional<char> drive_letter(std::string_view path);

[[nodiscard]] std::expected<void, std::string> register_index_root(const shell::App& app,
                                                                   db::ConnectionPool& pool,
                                                                   const std::string& root);

[[nodiscard]] db::SqlResult<void> set_root_backend_status(db::ConnectionPool& pool,
                                                          const std::string& source_key,
                                                          const std::string& active_backend,
                                                          const std::optional<std::string>& error);

[[nodiscard]] db::SqlResult<std::vector<std::string>> find_enabled_root_for_source(
    db::ConnectionPool& pool, const std::string& source_key);

}  // namespace journal
}  // namespace diver::files
