// Whether this machine has a GPU the web views can draw with.
#pragma once

namespace diver::platform {

// True where a DRM render node exists. Without one, GL is a software renderer, so a GPU
// compositor would draw on the CPU all the same and only add its memory to each web process.
bool has_gpu_render_node();

}  // namespace diver::platform
