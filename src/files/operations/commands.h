// The command halves of the file operations: each reads its arguments, checks the calling
// window and the paths it was given, then runs its blocking body on the blocking pool and
// answers its JSON reply or error text.
#pragma once

#include "shell/app.h"

namespace diver::files {

shell::Reply run_preferred_drop_operation(shell::Invocation& invocation);
shell::Reply run_find_file_conflicts(shell::Invocation& invocation);
shell::Reply run_move_items(shell::Invocation& invocation);
shell::Reply run_copy_items(shell::Invocation& invocation);
shell::Reply run_copy_file(shell::Invocation& invocation);
shell::Reply run_save_generated_file(shell::Invocation& invocation);
shell::Reply run_batch_rename_items(shell::Invocation& invocation);

}  // namespace diver::files
