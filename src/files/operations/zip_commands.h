// The command halves of ZIP extraction and creation.
#pragma once

#include "files/commands/files_call.h"
#include "shell/app.h"

namespace diver::files {

shell::Reply run_extract_zip_archive(FilesCall& call);
shell::Reply run_create_zip_archive(FilesCall& call);

}  // namespace diver::files
