// The command halves of ZIP extraction and creation.
#pragma once

#include "shell/app.h"

namespace diver::files {

shell::Reply run_extract_zip_archive(shell::Invocation& invocation);
shell::Reply run_create_zip_archive(shell::Invocation& invocation);

}  // namespace diver::files
