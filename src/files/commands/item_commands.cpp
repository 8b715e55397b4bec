/*
 * Connects the commands on single items to the functions that do the work. A handler reads its
 * arguments, passes call.admit(), and only then acts; the dereferences rely on DIVER_TRY having
 * left the handler when a step failed. Much of the disk work goes through call.blocking, which
 * gives a result within a result: the outer one tells whether the body was run, the inner one how
 * it ended. Both errors end up as the error of the one reply, and a success without a value
 * becomes JSON null.
 */
#include "files/commands/item_commands.h"

#include <memory>
#include <string>

#include "files/commands/file_bytes.h"
#include "files/commands/folder_listing.h"
#include "files/commands/index_lookup_pool.h"
#include "files/commands/open_file.h"
#include "files/commands/show_in_folder.h"
#include "files/commands/single_item.h"
#include "files/commands/system_info.h"
#include "files/common/open_by_path.h"
#include "files/path_suggestions/path_commands.h"
#include "shell/try.h"

namespace diver::files {
namespace {

using shell::Reply;

// The reply is JSON text, so "nothing to return" is the four letters null, not an empty string.
Reply json_null() { return std::string("null"); }

Reply from(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json_null();
}

// Runs a command's file-system body (its checks look at the disk too) on the blocking pool and
// waits for it as a managed wait: a hung mount holds a blocking thread, never a worker.
template <class F>
Reply on_blocking_pool(const FilesCall& call, F body) {
  // The first check is for the blocking call itself; the body's own outcome lies inside and goes
  // through from().
  auto done = call.blocking(std::move(body));
  if (!done) return std::unexpected(std::move(done.error()));
  return from(std::move(*done));
}

}  // namespace

Reply run_read_directory(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  // A folder listing never depends on the index: while it is not open (or could not be
  // opened), the items come without their index data.
  std::shared_ptr<db::ConnectionPool> pool = call.open_index();
  // Only the admission counts here. The pool admit() yields is left alone, because the listing
  // works with the one from open_index(), which may be null.
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  PoolIndexLookup lookup(pool);
  // Without a pool the listing gets a null lookup, since PoolIndexLookup would dereference the
  // null pool. The lookup is a local of this handler, so it must not be used after read_directory
  // returns.
  return read_directory(call.runtime(), *path, pool ? &lookup : nullptr, services->listing);
}

Reply run_move_file(FilesCall& call) {
  DIVER_TRY(source, call.args.text("source"));
  DIVER_TRY(destination, call.args.text("destination"));
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  // The checks look at the disk too: they run with the move on the blocking pool.
  auto moved = call.blocking([services, source = *source,
                              destination = *destination]() -> std::expected<void, std::string> {
    // The plan is made and carried out in the same body, so a refusal by prepare_move and a failed
    // move both come back as the inner result.
    auto plan = prepare_move(*services->fs, source, destination);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return move_file_blocking(*services->fs, *services->operations, *plan);
  });
  if (!moved) return std::unexpected(moved.error());
  return from(std::move(*moved));
}

Reply run_delete_item(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  // The path is judged before anything is handed to the blocking pool: a refused path takes no
  // blocking thread.
  DIVER_TRY(item, prepare_delete(*path));
  auto trashed = call.blocking(
      [services, item = *item] { return trash_item_blocking(*services->trash, item); });
  if (!trashed) return std::unexpected(trashed.error());
  return from(std::move(*trashed));
}

Reply run_rename_item(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(new_name, call.args.text("newName"));
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  return on_blocking_pool(call, [services, path = *path, new_name = *new_name] {
    return rename_item(*services->fs, path, new_name);
  });
}

Reply run_create_folder(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  return on_blocking_pool(call,
                          [services, path = *path] { return create_folder(*services->fs, path); });
}

Reply run_read_file_bytes(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  // As with deleting, a path that prepare_read refuses ends the command before a blocking thread
  // is used.
  DIVER_TRY(checked, prepare_read(*path));
  auto read = call.blocking(
      [services, file = *checked] { return read_file_blocking(*services->fs, file); });
  if (!read) return std::unexpected(read.error());
  // Three layers: read is the blocking call, *read the outcome of reading the file, **read the
  // bytes. The error taken here is the inner one.
  if (!*read) return std::unexpected(read->error());
  return encode_bytes_json(**read);
}

Reply run_write_file_bytes(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(bytes, call.args.bytes("bytes"));
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  // The bytes are moved into the body, so a large file's content is not copied a second time on
  // its way there.
  return on_blocking_pool(call, [services, path = *path, bytes = std::move(*bytes)] {
    return write_file_bytes(*services->fs, path, bytes);
  });
}

Reply run_open_file_by_path(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  return from(open_file_by_path(*services->opener, *path));
}

Reply run_resolve_directory_path(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(current, call.args.text("currentPath"));
  DIVER_TRY(allowed, call.admit());
  return resolve_directory_path(call.runtime(), *path, *current);
}

Reply run_suggest_directory_paths(FilesCall& call) {
  DIVER_TRY(query, call.args.text("query"));
  DIVER_TRY(current, call.args.text("currentPath"));
  DIVER_TRY(limit, call.args.optional_count("limit"));
  // Here the pool from admit() is used: the first '*' opens the result, the second the pointer in
  // it.
  DIVER_TRY(pool, call.admit());
  return suggest_directory_paths(call.runtime(), **pool, *query, *current,
                                 suggestion_limit(*limit));
}

Reply run_get_system_info(FilesCall& call) {
  DIVER_TRY(allowed, call.admit());
  return system_info_json(get_system_info());
}

Reply run_show_in_folder(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  // The file manager may first have to be started by the bus: off the worker threads.
  auto shown = call.blocking([services, path = *path] {
    return show_in_folder(services->file_manager.get(), *services->opener, path);
  });
  // As in the move, the blocking call's error is dealt with first, then the inner outcome becomes
  // the reply.
  if (!shown) return std::unexpected(shown.error());
  return from(std::move(*shown));
}

// Takes a row id, not a path: open_file looks up the stored path through the pool, and an id
// without a row answers "File not found".
Reply run_open_file(FilesCall& call) {
  DIVER_TRY(id, call.args.int64("id"));
  DIVER_TRY(pool, call.admit());
  auto services = call.services();
  return from(open_file(*services->opener, **pool, *id));
}

}  // namespace diver::files
