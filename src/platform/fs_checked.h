// The file-system seam behind the runtime's check of blocking work on its workers.
#pragma once

#include "platform/fs.h"

namespace diver::platform {

// `inner` (the machine's file system, which outlives the process's work) with the check in front
// of each call. One per process.
FileSystem& checked_file_system(FileSystem& inner);

}  // namespace diver::platform
