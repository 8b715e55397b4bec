// The statements of the full-text table `file_search` and the triggers that keep it in step with
// `files`: an external-content FTS5 table (trigram tokenizer, case-insensitive) whose row id is
// the `files` row's id.
#pragma once

#include <string_view>

namespace diver::files::search {

inline constexpr std::string_view kCreateFileSearch = R"(
        CREATE VIRTUAL TABLE IF NOT EXISTS file_search USING fts5(
            name,
            path,
            content='files',
            content_rowid='id',
            tokenize='trigram case_sensitive 0'
        )
        )";

inline constexpr std::string_view kCreateInsertTrigger = R"(
        CREATE TRIGGER IF NOT EXISTS files_search_after_insert AFTER INSERT ON files BEGIN
            INSERT INTO file_search(rowid, name, path)
            VALUES (new.id, new.name, new.path);
        END
        )";

inline constexpr std::string_view kCreateDeleteTrigger = R"(
        CREATE TRIGGER IF NOT EXISTS files_search_after_delete AFTER DELETE ON files BEGIN
            INSERT INTO file_search(file_search, rowid, name, path)
            VALUES ('delete', old.id, old.name, old.path);
        END
        )";

// Full-text work only when name or path really changed (IS NOT, so null changes count too).
inline constexpr std::string_view kCreateUpdateTrigger = R"(
    CREATE TRIGGER IF NOT EXISTS files_search_after_update AFTER UPDATE OF name, path ON files
    WHEN old.name IS NOT new.name OR old.path IS NOT new.path BEGIN
        INSERT INTO file_search(file_search, rowid, name, path)
        VALUES ('delete', old.id, old.name, old.path);
        INSERT INTO file_search(rowid, name, path)
        VALUES (new.id, new.name, new.path);
    END
)";

inline constexpr std::string_view kRebuildFileSearch =
    "INSERT INTO file_search(file_search) VALUES ('rebuild')";

}  // namespace diver::files::search
