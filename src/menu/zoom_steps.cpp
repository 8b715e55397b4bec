#include "menu/zoom_steps.h"

#include <mutex>
#include <ranges>

#include "menu/menu_events.h"
#include "menu/zoom.h"

namespace diver::menu {

namespace {
// A factor this close to a step counts as that step.
constexpr double kStepTolerance = 0.001;
}  // namespace

double next_zoom_factor(double current, ZoomDirection direction) {
  switch (direction) {
    case ZoomDirection::Reset:
      return 1.0;
    case ZoomDirection::Up: {
      double above = current + kStepTolerance;
      for (double step : kZoomSteps) {
        if (step > above) return step;
      }
      return current;
    }
    case ZoomDirection::Down: {
      double below = current - kStepTolerance;
      for (double step : std::views::reverse(kZoomSteps)) {
        if (step < below) return step;
      }
      return current;
    }
  }
  return current;
}

void change_zoom(const shell::App& app, ZoomDirection direction) {
  auto target = focused_or_main_window(app);
  if (!target) return;
  auto zoom = app.state<Zoom>();
  // Held across the request so that two steps never compute from the same old factor.
  std::lock_guard lock(zoom->mutex);
  auto found = zoom->factors.find(target->label());
  double current = found == zoom->factors.end() ? 1.0 : found->second;
  double next = next_zoom_factor(current, direction);
  // A refused request leaves the last accepted factor as the base of the next step.
  if (target->set_zoom(next)) zoom->factors[target->label()] = next;
}

}  // namespace diver::menu
