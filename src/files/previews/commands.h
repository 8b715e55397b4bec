// The preview commands of the `files` plugin, each read its arguments, pass the window guard and
// the path checks, and run its work on the blocking pool. The reply is the command's JSON text.
#pragma once

#include "files/commands/files_call.h"
#include "shell/app.h"

namespace diver::files::previews {

shell::Reply run_get_file_icons(FilesCall& call);
shell::Reply run_get_image_thumbnail(FilesCall& call);
shell::Reply run_get_pdf_preview(FilesCall& call);
shell::Reply run_get_media_preview(FilesCall& call);
shell::Reply run_get_text_preview(FilesCall& call);
shell::Reply run_open_native_preview(FilesCall& call);

}  // namespace diver::files::previews
