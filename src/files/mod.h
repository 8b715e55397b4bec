// Command dispatcher of the `files` plugin, the native entry of the file-manager window.
//
// The plugin's commands are the rows of one table (mod.cpp): name, the windows allowed, whether
// the command works on the index, whether it is answered at once, and its body. The dispatcher
// matches a name exactly among them. Three are answered at once (`cancel_file_operation`,
// `file_operation_progress`, `get_drag_icon_path`); every other one runs as a task of its own:
// it reads its arguments in their fixed order (the index's pool `state` among them), then the
// window guard refuses every window but `files`, then the body runs. So an argument error or a
// closed index is reported before a wrong window. The folder listing is the exception: it works
// with the index closed, its items then without index data.
//
// A name whose body this build does not have yet is not taken, so the page gets the command
// channel's "Command <name> not found" and never a made-up result.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace diver::files {

// Takes the files commands it knows; false for any other name.
bool dispatch_files_command(diver::shell::Invocation& invocation);

// One of the plugin's command names (exact, case-sensitive).
bool is_files_command_name(std::string_view name);
// A files command whose body this build has.
bool files_command_available(std::string_view name);

}  // namespace diver::files
