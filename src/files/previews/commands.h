// The preview commands of the `files` plugin, each read its arguments, pass the window guard and
// the path checks, and run its work on the blocking pool. The reply is the command's JSON text.
#pragma once

#include "shell/app.h"

namespace diver::files::previews {

shell::Reply run_get_file_icons(shell::Invocation& invocation);
shell::Reply run_get_image_thumbnail(shell::Invocation& invocation);
shell::Reply run_get_pdf_preview(shell::Invocation& invocation);
shell::Reply run_get_media_preview(shell::Invocation& invocation);
shell::Reply run_get_text_preview(shell::Invocation& invocation);
shell::Reply run_open_native_preview(shell::Invocation& invocation);

}  // namespace diver::files::previews
