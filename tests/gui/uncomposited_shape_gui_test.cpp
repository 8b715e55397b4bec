// Transparent windows on an X server without a compositor (Xvfb, no window manager): the round
// ball must not sit in a black square. The window takes the outline of its page as its shape,
// read back from the X server, and what lies beneath shows in its corners.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_app.h"

// Xlib's macros come last, after every C++ header.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace diver::gui_test {
namespace {

constexpr int kLeft = 300;
constexpr int kTop = 300;

const char* kBallPage = R"(<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/ball.css"></head><body><div class="orb"></div></body></html>)";
const char* kBallCss = R"(html, body { margin: 0; height: 100%; background: transparent; }
.orb { position: absolute; left: 12px; top: 12px; width: 64px; height: 64px;
       border-radius: 50%; background: rgb(32, 96, 224); })";

gboolean paint_white(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  return TRUE;
}

// The rectangles of the window's bounding shape, as the X server holds it.
std::vector<XRectangle> bounding_shape(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (native == nullptr) return {};
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
  int count = 0, ordering = 0;
  XRectangle* rects =
      XShapeGetRectangles(display, GDK_WINDOW_XID(native), ShapeBounding, &count, &ordering);
  std::vector<XRectangle> out(rects, rects + count);
  if (rects != nullptr) XFree(rects);
  return out;
}

bool covers(const std::vector<XRectangle>& rects, int x, int y) {
  for (const XRectangle& r : rects) {
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
  }
  return false;
}

// The colour on screen at (x, y) in root coordinates.
std::array<int, 3> screen_pixel(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
  if (pixbuf == nullptr) return {-1, -1, -1};
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  std::array<int, 3> rgb{p[0], p[1], p[2]};
  g_object_unref(pixbuf);
  return rgb;
}

TEST(UncompositedShapes, TheBallTakesTheOutlineOfItsPageAndNothingBlackShows) {
  if (gdk_screen_is_composited(gdk_screen_get_default()))
    GTEST_SKIP() << "a compositor blends this screen";
  GuiApp gui(std::map<std::string, Page>{{"/ball.html", {"text/html; charset=utf-8", kBallPage}},
                                         {"/ball.css", {"text/css", kBallCss}}});
  // A white window beneath the ball.
  GtkWidget* under = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(under), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(under), 200, 200);
  gtk_window_move(GTK_WINDOW(under), kLeft - 50, kTop - 50);
  GtkWidget* paper = gtk_drawing_area_new();
  g_signal_connect(paper, "draw", G_CALLBACK(paint_white), nullptr);
  gtk_container_add(GTK_CONTAINER(under), paper);
  gtk_widget_show_all(under);

  shell::WindowOptions options;
  options.width = 88;
  options.height = 88;
  options.position = shell::PhysicalPosition{kLeft, kTop};
  options.transparent = true;
  options.decorations = false;
  options.resizable = false;
  options.focusable = false;
  options.always_on_top = true;
  WebKitWebView* view = gui.open("ball", "ball.html", {}, options);
  GtkWidget* ball = gtk_widget_get_toplevel(GTK_WIDGET(view));

  ASSERT_TRUE(spin_until([&] {
    auto shape = bounding_shape(ball);
    return covers(shape, 44, 44) && !covers(shape, 2, 2);
  })) << "the ball window kept its square";
  auto shape = bounding_shape(ball);
  EXPECT_TRUE(covers(shape, 44, 14));
  EXPECT_FALSE(covers(shape, 85, 85));
  EXPECT_FALSE(covers(shape, 14, 14));

  // On screen: white beneath the corners, the orb in the middle.
  std::array<int, 3> corner, middle;
  EXPECT_TRUE(spin_until([&] {
    corner = screen_pixel(kLeft + 3, kTop + 3);
    middle = screen_pixel(kLeft + 44, kTop + 44);
    return corner == std::array<int, 3>{255, 255, 255} && middle[2] > 150 && middle[0] < 100;
  })) << "corner "
      << corner[0] << "," << corner[1] << "," << corner[2] << " middle " << middle[0] << ","
      << middle[1] << "," << middle[2];
  if (const char* shot = std::getenv("DIVER_GUI_SCREENSHOT"))
    (void)std::system((std::string("import -window root ") + shot).c_str());
  gtk_widget_destroy(under);
}

}  // namespace
}  // namespace diver::gui_test
