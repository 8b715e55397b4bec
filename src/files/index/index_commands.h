// The file index's commands of the `files` plugin. Each reads its camelCase arguments, takes the
// FileDatabase state and the window guard of its row, then runs its statements on the task's
// worker.
#pragma once

#include "files/commands/files_call.h"
#include "shell/app.h"

namespace diver::files::index {

shell::Reply search_files_indexed_command(FilesCall& call);
shell::Reply rebuild_search_index_command(FilesCall& call);
shell::Reply get_indexer_status_command(FilesCall& call);

}  // namespace diver::files::index
