// What a files command's body works with: the page's arguments, the index, the window guard of
// its row, the plugin's services and the blocking pool. The dispatcher (files/mod.cpp) makes one
// per call from the command's row and answers the call with the body's reply.
//
// A body reads its arguments first, then takes `admit()` (the index when its row needs it, then
// the window guard), then does its work: so an argument error or a closed index is reported
// before a wrong window.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "files/common/services.h"
#include "files/db/connection_pool.h"
#include "shell/app.h"
#include "shell/blocking.h"
#include "shell/command_args.h"
#include "shell/command_table.h"

namespace diver::files {

class FilesCall;
using FilesBody = shell::Reply (*)(FilesCall& call);
using FilesCommand = shell::CommandRow<FilesBody>;

class FilesCall {
 public:
  FilesCall(const shell::Invocation& invocation, const FilesCommand& row)
      : args(invocation.args, invocation.command), invocation_(invocation), row_(row) {}

  const shell::CommandArgs args;  // the page's arguments

  shell::App app() const { return invocation_.webview.app(); }
  shell::Runtime& runtime() const { return app().runtime(); }
  const shell::Invocation& invocation() const { return invocation_; }

  // The index's pool, or the shell's managed-state text for the field `state`.
  [[nodiscard]] std::expected<std::shared_ptr<db::ConnectionPool>, std::string> index() const;
  // The index's pool while it is open, else null.
  std::shared_ptr<db::ConnectionPool> open_index() const;
  // The step after the arguments: the index when the row needs it (null otherwise), then the
  // row's window guard.
  [[nodiscard]] std::expected<std::shared_ptr<db::ConnectionPool>, std::string> admit() const;
  std::shared_ptr<const FilesServices> services() const { return files_services(app()); }

  // Runs `work` on the blocking pool and waits for its value as a managed wait: a hung mount
  // holds a blocking thread, never a worker. The task's own failure (a panic, the program's
  // end) is the error.
  template <class F>
  auto blocking(F work) const {
    return shell::start_blocking(runtime(), std::move(work)).wait();
  }
  // The same for work whose value is the reply.
  template <class F>
  shell::Reply reply_blocking(F work) const {
    auto reply = blocking(std::move(work));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return std::move(*reply);
  }

 private:
  const shell::Invocation& invocation_;
  const FilesCommand& row_;
};

}  // namespace diver::files
