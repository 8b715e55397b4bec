#include "files/mod.h"

namespace diver::files {

bool dispatch_files_command(diver::shell::Invocation&) { return false; }

}  // namespace diver::files
