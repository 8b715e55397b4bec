// Marks on window icons, for window systems without an overlay slot on the taskbar button (X11):
// the mark is drawn into the icon itself.
#pragma once

#include "shell/backend.h"

namespace diver::shell {

// `icon` with `mark` scaled onto its bottom-right quarter (straight RGBA, "over"). A malformed
// image (bytes that do not fill its size) comes back unchanged.
IconImage mark_icon(const IconImage& icon, const IconImage& mark);

}  // namespace diver::shell
