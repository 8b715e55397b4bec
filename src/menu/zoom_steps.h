// Zooming a window's page in fixed steps.
#pragma once

#include <span>

#include "shell/app.h"

namespace diver::menu {

enum class ZoomDirection { Up, Down, Reset };

inline constexpr double kZoomSteps[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

// The factor one step from `current` (a factor within 0.001 of a step counts as it). Pure.
double next_zoom_factor(double current, ZoomDirection direction);

// Zooms the focused window (else `main`) one step and remembers the factor by label.
void change_zoom(const shell::App& app, ZoomDirection direction);

}  // namespace diver::menu
