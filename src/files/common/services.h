// The platform facilities the files commands work through. The program uses the machine's own;
// a test manages its own `FilesServices` (fakes, a fault-injecting file system) on the app.
#pragma once

#include <memory>
#include <string_view>

#include "files/common/directory_listing.h"
#include "files/operation_state.h"
#include "platform/file_manager.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/trash.h"

namespace diver::shell {
class App;
}

namespace diver::files {

struct FilesServices {
  static constexpr std::string_view kTypeName = "diver::files::FilesServices";
  platform::FileSystem* fs = &platform::system_file_system();
  std::shared_ptr<platform::Trash> trash;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::FileManager> file_manager;
  FileOperationState* operations = &file_operation_state();
  ListingOptions listing;
};

// The app's managed services, else the machine's own (built once).
std::shared_ptr<const FilesServices> files_services(const shell::App& app);

}  // namespace diver::files
