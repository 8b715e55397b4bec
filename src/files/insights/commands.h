// The insight commands of the `files` plugin: the recycle bin, the volume space, the clean-up
// overview, the new files, the duplicate finder and the storage analysis. Each reads its
// arguments (the index's pool among them where it takes one), passes the window guard, and runs
// its file-system work on the blocking pool.
#pragma once

#include "files/commands/files_call.h"
#include "shell/app.h"

namespace diver::files::insights {

shell::Reply run_open_trash(FilesCall& call);
shell::Reply run_move_items_to_trash(FilesCall& call);
shell::Reply run_get_volume_space(FilesCall& call);
shell::Reply run_get_cleanup_overview(FilesCall& call);
shell::Reply run_get_new_files(FilesCall& call);
shell::Reply run_find_duplicates(FilesCall& call);
shell::Reply run_analyze_storage(FilesCall& call);

}  // namespace diver::files::insights
