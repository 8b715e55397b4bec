// The mark on a window's icon under a real X server: drawn into the window's own icon, or
// standing alone, and taken away again.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "badge/badge_overlay.h"
#include "context/app_context.h"
#include "gui_app.h"

namespace diver::gui_test {
namespace {

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Rows may be padded, so the step from row to row is the rowstride and not width times channels.
// An image without alpha has three channels and counts as opaque.
Rgba pixel(GdkPixbuf* image, int x, int y) {
  const guchar* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
  const guchar* p = row + x * gdk_pixbuf_get_n_channels(image);
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(image) ? p[3] : 255};
}

// The size given must fit the pixels: 32 × 32 at four bytes each is 4096 bytes.
shell::IconImage dot() {
  const auto pixels = badge::render_badge_overlay();
  return {32, 32, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
}

GtkWindow* window_of(GuiApp& gui, const std::string& label) {
  return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(gui.backend().web_view(label))));
}

std::map<std::string, Page> pages() {
  return {{"/index.html", {"text/html; charset=utf-8", "<!doctype html><p>icon</p>"}}};
}

TEST(WindowIcon, WithoutAnIconOfItsOwnTheMarkStandsAloneAndGoesAgain) {
  GuiApp gui(pages());
  gui.open("main", "index.html");
  GtkWindow* window = window_of(gui, "main");
  ASSERT_TRUE(gui.backend().set_overlay_icon("main", dot()));
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  // Near the middle of the mark its colour is opaque, while the corner below is fully transparent.
  EXPECT_EQ(pixel(icon, 15, 15), (Rgba{163, 106, 58, 255}));
  EXPECT_EQ(pixel(icon, 0, 0).a, 0);
  ASSERT_TRUE(gui.backend().set_overlay_icon("main", std::nullopt));
  EXPECT_EQ(gtk_window_get_icon(window), nullptr);
  // An unknown window is refused, and so is an image with 3 bytes where 4096 are needed.
  EXPECT_FALSE(gui.backend().set_overlay_icon("nowhere", dot()));
  EXPECT_FALSE(gui.backend().set_overlay_icon("main", shell::IconImage{32, 32, {1, 2, 3}}));
}

TEST(WindowIcon, TheMarkIsDrawnOverTheBottomRightQuarterOfTheOwnIcon) {
  GuiApp gui(pages());
  gui.open("main", "index.html");
  GtkWindow* window = window_of(gui, "main");
  GdkPixbuf* own = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
  // The colour is written as RRGGBBAA; without an alpha channel the last byte has no effect.
  gdk_pixbuf_fill(own, 0x2040c0ff);
  gtk_window_set_icon(window, own);

  ASSERT_TRUE(gui.backend().set_overlay_icon("main", dot()));
  ASSERT_TRUE(gui.backend().set_overlay_icon("main", dot()));  // marked once, not twice
  GdkPixbuf* marked = gtk_window_get_icon(window);
  ASSERT_NE(marked, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(marked), 64);
  EXPECT_EQ(pixel(marked, 10, 10), (Rgba{0x20, 0x40, 0xc0, 255}));
  // The quarter of a 64 pixel icon starts at (32, 32). This point lies to the right but above it,
  // and (48, 48) is its middle.
  EXPECT_EQ(pixel(marked, 40, 10), (Rgba{0x20, 0x40, 0xc0, 255}));
  EXPECT_EQ(pixel(marked, 48, 48), (Rgba{163, 106, 58, 255}));

  ASSERT_TRUE(gui.backend().set_overlay_icon("main", std::nullopt));
  // The very same pixbuf must return. Had the second call taken the marked icon for the window's
  // own, that one would come back instead.
  EXPECT_EQ(gtk_window_get_icon(window), own);
  g_object_unref(own);
}

TEST(WindowIcon, TheProgramsIconIsEveryWindowsAndTheMarkIsDrawnOntoIt) {
  GuiApp gui(pages());
  const context::AppContext context = context::build_app_context(context::PageTable{});
  std::vector<shell::IconImage> sizes;
  for (const context::Icon& icon : context.window_icons)
    sizes.push_back({icon.width, icon.height, icon.rgba});
  // Must hold before `at` below reads `sizes[0]`, which it takes to be 256 pixels wide.
  ASSERT_EQ(sizes.size(), 6u);
  gui.backend().set_default_window_icon(sizes);
  gui.open("main", "index.html");
  GtkWindow* window = window_of(gui, "main");
  GList* defaults = gtk_window_get_default_icon_list();
  EXPECT_EQ(g_list_length(defaults), 6u);
  // Only the list belongs to the caller, not the images in it.
  g_list_free(defaults);
  EXPECT_EQ(gtk_window_get_icon(window), nullptr);  // none of its own: it shows the default

  ASSERT_TRUE(gui.backend().set_overlay_icon("main", dot()));
  GList* marked = gtk_window_get_icon_list(window);
  ASSERT_EQ(g_list_length(marked), 6u);
  // The largest image is expected first, in the same order as `sizes`.
  GdkPixbuf* largest = GDK_PIXBUF(marked->data);
  EXPECT_EQ(gdk_pixbuf_get_width(largest), 256);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = &sizes[0].rgba[(static_cast<std::size_t>(y) * 256 + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  // The quarter starts at (128, 128), so x = 40 is outside it.
  EXPECT_EQ(pixel(largest, 40, 128), at(40, 128));  // the program's icon outside the quarter
  EXPECT_EQ(pixel(largest, 192, 192), (Rgba{163, 106, 58, 255}));  // the dot on it
  g_list_free(marked);

  ASSERT_TRUE(gui.backend().set_overlay_icon("main", std::nullopt));
  EXPECT_EQ(gtk_window_get_icon(window), nullptr);
  // GTK keeps the default icons for the whole process, so they are emptied for the tests that
  // follow.
  gui.backend().set_default_window_icon({});
}

}  // namespace
}  // namespace diver::gui_test
