// keybinder grabs the key on the X11 root window; it needs GTK initialised and runs its
// handlers from the GTK main loop, which is the program's main thread.
#include <fmt/format.h>

#include "platform/fake/fake_global_shortcut.h"
#include "platform/global_shortcut.h"

#if __has_include(<keybinder.h>)
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#define DIVER_HAVE_KEYBINDER 1
#endif

namespace diver::platform {

#ifdef DIVER_HAVE_KEYBINDER
namespace {

class KeybinderShortcut final : public GlobalShortcut {
 public:
  KeybinderShortcut() {
    static const bool initialised = [] {
      keybinder_init();
      return true;
    }();
    (void)initialised;
  }

  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                     std::function<void()> pressed) override {
    const std::string accelerator = accelerator_text(shortcut);
    // Registrations last as long as the process, so the handler is never freed.
    auto* handler = new std::function<void()>(std::move(pressed));
    if (!keybinder_bind(accelerator.c_str(), &KeybinderShortcut::on_press, handler)) {
      delete handler;
      return std::unexpected(
          fmt::format("{} could not be grabbed (another program may hold it)", accelerator));
    }
    return {};
  }

 private:
  static void on_press(const char*, void* user_data) {
    (*static_cast<std::function<void()>*>(user_data))();
  }
};

bool gtk_runs_on_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

}  // namespace
#endif

std::unique_ptr<GlobalShortcut> make_global_shortcut() {
#ifdef DIVER_HAVE_KEYBINDER
  if (gtk_runs_on_x11()) return std::make_unique<KeybinderShortcut>();
#endif
  return std::make_unique<FakeGlobalShortcut>();
}

}  // namespace diver::platform
