// The file index's commands of the `files` plugin. Each reads its camelCase arguments, takes the
// FileDatabase state, runs its body on the runtime (window guard first: only window "files")
// and answers through the invocation's responder. The files dispatcher routes to them.
#pragma once

#include "shell/app.h"

namespace diver::files::index {

void search_files_indexed_command(shell::Invocation& invocation);
void rebuild_search_index_command(shell::Invocation& invocation);
void get_indexer_status_command(shell::Invocation& invocation);

}  // namespace diver::files::index
