// A GtkIconTheme object of our own, used under its lock from whichever thread asks; GIO's content
// types and desktop entries need neither the theme nor the lock.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <mutex>

#include "platform/icon_theme.h"

namespace diver::platform {
namespace {

// The desktop's choice, read through GSettings (safe off the main thread, unlike GTK's own
// settings object), else the toolkit's default theme.
std::string desktop_theme_name() {
  // Stays the answer when the schema or its key is absent, or the stored name is empty.
  std::string name = "Adwaita";
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  // GSettings aborts the process on a schema or key that is not installed, so both are looked up
  // before a settings object is made. TRUE extends the search to the parent schema sources.
  GSettingsSchema* schema = schemas != nullptr ? g_settings_schema_source_lookup(
                                                     schemas, "org.gnome.desktop.interface", TRUE)
                                               : nullptr;
  if (schema != nullptr) {
    if (g_settings_schema_has_key(schema, "icon-theme")) {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      gchar* chosen = g_settings_get_string(settings, "icon-theme");
      if (chosen != nullptr && *chosen != '\0') name = chosen;
      g_free(chosen);
      g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
  }
  return name;
}

// Copies the picture into tightly packed RGBA, so the result does not depend on the pixbuf's
// lifetime.
IconPixels pixbuf_to_rgba(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  IconPixels image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  // The cast comes first so that the whole product is computed in size_t; 48 × 48 pixels take 9216
  // bytes.
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Source rows may end in padding, so they are stepped by the stride and not by width times
      // channels. The output has no padding: with a width of 48, the pixel at x = 1, y = 2 starts
      // at byte (2 * 48 + 1) * 4 = 388.
      const guchar* in = pixels + y * stride + x * channels;
      std::uint8_t* out = image.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      out[0] = in[0], out[1] = in[1], out[2] = in[2];
      // A picture without an alpha channel becomes fully opaque.
      out[3] = channels == 4 ? in[3] : 255;
    }
  return image;
}

enum class Fit { Exact, Logo };

class GtkTheme final : public IconTheme {
 public:
  explicit GtkTheme(const IconThemeSettings& settings) : theme_(gtk_icon_theme_new()) {
    if (!settings.search_path.empty()) {
      std::vector<const gchar*> folders;
      // These pointers borrow the strings in `settings`, which outlive the call below.
      for (const auto& folder : settings.search_path) folders.push_back(folder.c_str());
      gtk_icon_theme_set_search_path(theme_, folders.data(), static_cast<gint>(folders.size()));
    }
    // The desktop's theme name is read once, here; a later change of theme is not picked up by
    // this object.
    const std::string name = settings.theme_name ? *settings.theme_name : desktop_theme_name();
    gtk_icon_theme_set_custom_theme(theme_, name.c_str());
  }
  ~GtkTheme() override { g_object_unref(theme_); }
  GtkTheme(const GtkTheme&) = delete;
  GtkTheme& operator=(const GtkTheme&) = delete;

  std::optional<IconPixels> folder_icon(int side) override {
    return content_type_icon("inode/directory", side);
  }

  std::optional<IconPixels> file_type_icon(std::string_view name, int side) override {
    // The copy supplies the terminating null a string_view may lack. With no data passed, only the
    // name decides the type, and the returned string is ours to free.
    gchar* type = g_content_type_guess(std::string(name).c_str(), nullptr, 0, nullptr);
    auto image = content_type_icon(type, side);
    g_free(type);
    return image;
  }

  std::optional<EntryIcon> desktop_entry_icon(std::span<const std::uint8_t> entry,
                                              int side) override {
    GKeyFile* keys = g_key_file_new();
    GDesktopAppInfo* app = nullptr;
    if (g_key_file_load_from_data(keys, reinterpret_cast<const gchar*>(entry.data()), entry.size(),
                                  G_KEY_FILE_NONE, nullptr))
      app = g_desktop_app_info_new_from_keyfile(keys);
    // The app info holds its own reference to the key file, so ours can go whether or not the load
    // succeeded.
    g_key_file_unref(keys);
    if (app == nullptr) return std::nullopt;
    std::optional<EntryIcon> shown;
    // This icon is borrowed from `app`, which must therefore stay alive until the icon has been
    // used.
    if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(app))) {
      if (G_IS_FILE_ICON(icon)) {
        gchar* file = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
        // A file icon without a local path leaves the result empty. For one with a path, `side`
        // plays no part and the theme is not consulted.
        if (file != nullptr) shown = IconFile{file};
        g_free(file);
      } else if (auto image = render(icon, side, Fit::Logo)) {
        shown = std::move(*image);
      }
    }
    g_object_unref(app);
    return shown;
  }

 private:
  std::optional<IconPixels> content_type_icon(const gchar* type, int side) {
    GIcon* icon = g_content_type_get_icon(type);
    if (icon == nullptr) return std::nullopt;
    auto image = render(icon, side, Fit::Exact);
    g_object_unref(icon);
    return image;
  }

  // The theme's picture for `icon`: forced to `side` for a content type's icon, at its own size
  // for an app's logo (fitted by the caller).
  std::optional<IconPixels> render(GIcon* icon, int side, Fit fit) {
    // Held through lookup, loading and pixel copy. The mutex is not recursive, so callers such as
    // content_type_icon must not already hold it.
    std::lock_guard lock(mutex_);
    const auto flags = static_cast<GtkIconLookupFlags>(
        fit == Fit::Exact ? GTK_ICON_LOOKUP_FORCE_SIZE : GTK_ICON_LOOKUP_USE_BUILTIN);
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme_, icon, side, flags);
    if (info == nullptr) return std::nullopt;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, &error);
    // The pixbuf carries its own reference and survives the release of the lookup result.
    g_object_unref(info);
    if (pixbuf == nullptr) {
      // The reason is dropped: a picture that fails to load looks to the caller like one the theme
      // lacks.
      g_clear_error(&error);
      return std::nullopt;
    }
    IconPixels image = pixbuf_to_rgba(pixbuf);
    g_object_unref(pixbuf);
    return image;
  }

  // Guards `theme_` in render; the constructor and destructor do without it, as no other thread
  // may be using the object then.
  std::mutex mutex_;
  GtkIconTheme* theme_;
};

}  // namespace

std::shared_ptr<IconTheme> make_system_icon_theme(IconThemeSettings settings) {
  return std::make_shared<GtkTheme>(settings);
}

}  // namespace diver::platform
