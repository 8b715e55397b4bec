// The insight commands of the `files` plugin: the recycle bin, the volume space, the clean-up
// overview, the new files, the duplicate finder and the storage analysis. Each reads its
// arguments (the index's pool among them where it takes one), passes the window guard, and runs
// its file-system work on the blocking pool.
#pragma once

#include "shell/app.h"

namespace diver::files::insights {

shell::Reply run_open_trash(shell::Invocation& invocation);
shell::Reply run_move_items_to_trash(shell::Invocation& invocation);
shell::Reply run_get_volume_space(shell::Invocation& invocation);
shell::Reply run_get_cleanup_overview(shell::Invocation& invocation);
shell::Reply run_get_new_files(shell::Invocation& invocation);
shell::Reply run_find_duplicates(shell::Invocation& invocation);
shell::Reply run_analyze_storage(shell::Invocation& invocation);

}  // namespace diver::files::insights
