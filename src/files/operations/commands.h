// The command halves of the file operations: each reads its arguments, checks the calling
// window and the paths it was given, then runs its blocking body on the blocking pool and
// answers its JSON reply or error text.
#pragma once

#include "files/commands/files_call.h"
#include "shell/app.h"

namespace diver::files {

shell::Reply run_preferred_drop_operation(FilesCall& call);
shell::Reply run_find_file_conflicts(FilesCall& call);
shell::Reply run_move_items(FilesCall& call);
shell::Reply run_copy_items(FilesCall& call);
shell::Reply run_copy_file(FilesCall& call);
shell::Reply run_save_generated_file(FilesCall& call);
shell::Reply run_batch_rename_items(FilesCall& call);

}  // namespace diver::files
