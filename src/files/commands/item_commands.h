// The files commands on single items and places: listing, moving, deleting, renaming and
// making folders, reading and writing bytes, opening, path completion, the system's folders.
#pragma once

#include "files/commands/files_call.h"
#include "shell/app.h"

namespace diver::files {

shell::Reply run_read_directory(FilesCall& call);
shell::Reply run_move_file(FilesCall& call);
shell::Reply run_delete_item(FilesCall& call);
shell::Reply run_rename_item(FilesCall& call);
shell::Reply run_create_folder(FilesCall& call);
shell::Reply run_read_file_bytes(FilesCall& call);
shell::Reply run_write_file_bytes(FilesCall& call);
shell::Reply run_open_file_by_path(FilesCall& call);
shell::Reply run_resolve_directory_path(FilesCall& call);
shell::Reply run_suggest_directory_paths(FilesCall& call);
shell::Reply run_get_system_info(FilesCall& call);
shell::Reply run_show_in_folder(FilesCall& call);
shell::Reply run_open_file(FilesCall& call);

}  // namespace diver::files
