/*
 * Picks the services the commands run with: those managed on the app come first, otherwise one
 * process-wide set serves every app without its own.
 */
#include "files/common/services.h"

#include "shell/app.h"

namespace diver::files {

std::shared_ptr<const FilesServices> files_services(const shell::App& app) {
  if (auto managed = app.try_state<FilesServices>()) return managed;
  // The initializer runs once even when threads race for it; fs, operations and listing keep their
  // defaults.
  static const std::shared_ptr<const FilesServices> system = [] {
    auto services = std::make_shared<FilesServices>();
    services->trash = platform::make_system_trash();
    services->opener = platform::make_system_opener();
    services->file_manager = platform::make_session_file_manager();
    return services;
  }();
  return system;
}

}  // namespace diver::files
