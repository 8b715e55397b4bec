// Native drag and drop of a web view under a real X server, driven through XTest as a user's
// pointer would: a file dragged from another window reaches the page as "drag-drop" events with
// its path, a drag between the page's own elements stays an HTML drag of the page, and a drag
// out of the page offers the files' URIs to another window; in the real program, a file dragged
// onto a folder of the file manager's view is moved there through the real commands.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui_app.h"
#include "support/temp_dir.h"

// Last: the X headers define macros (None, Status, …) that other headers use as names.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace diver::gui_test {
namespace {

using nlohmann::json;

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="/drag.css">
<script src="/drag.js"></script></head>
<body><div id="item" draggable="true">Eintrag</div><div id="target">Ziel</div></body></html>)";

constexpr const char* kStyle = R"(
html, body { margin: 0; width: 100%; height: 100%; }
#item { position: absolute; left: 40px; top: 40px; width: 160px; height: 60px; background: #ccd; }
#target { position: absolute; left: 400px; top: 260px; width: 240px; height: 180px;
          background: #dcc; }
)";

// The page records the native events it hears and the HTML drag events of its own elements.
constexpr const char* kScript = R"(
window.__native = [];
window.__html = [];
window.bridge.listen('drag-drop', (e) => window.__native.push(e.payload))
    .then(() => { window.__listening = true; });
document.addEventListener('DOMContentLoaded', () => {
  const item = document.getElementById('item');
  const target = document.getElementById('target');
  const note = (what) => { if (window.__html.at(-1) !== what) window.__html.push(what); };
  item.addEventListener('dragstart', (e) => {
    e.dataTransfer.setData('text/plain', 'eintrag');
    e.dataTransfer.effectAllowed = 'copyMove';
    note('dragstart');
  });
  target.addEventListener('dragover', (e) => { e.preventDefault(); note('dragover'); });
  target.addEventListener('drop', (e) => {
    e.preventDefault();
    note('drop:' + e.dataTransfer.getData('text/plain') + ':' + e.dataTransfer.files.length);
  });
  document.addEventListener('dragend', () => note('dragend'));
});
)";

std::map<std::string, Page> drag_pages() {
  return {{"/drag.html", {"text/html; charset=utf-8", kPage}},
          {"/drag.css", {"text/css", kStyle}},
          {"/drag.js", {"text/javascript", kScript}}};
}

// Lets GTK handle what the X server has sent so far.
void settle() {
  for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
}

// The real pointer of the X server, moved and pressed through XTest.
class Pointer {
 public:
  Pointer() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {}

  void move_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    x_ = x;
    y_ = y;
    settle();
  }
  // Moves in small steps, as a hand does: drags begin and follow only on motion.
  void glide_to(int x, int y, int steps = 12) {
    const int from_x = x_, from_y = y_;
    for (int i = 1; i <= steps; ++i)
      move_to(from_x + (x - from_x) * i / steps, from_y + (y - from_y) * i / steps);
  }
  // Nudges the pointer by one pixel back and forth, so that a waiting drag sees motion again.
  void jiggle() {
    move_to(x_ + 1, y_);
    move_to(x_ - 1, y_);
  }
  void press() { button(true); }
  void release() { button(false); }

 private:
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XSync(display_, False);
    settle();
  }
  Display* display_;
  int x_ = 0, y_ = 0;
};

struct ScreenPoint {
  int x = 0, y = 0;
};

ScreenPoint origin_of(GtkWidget* widget) {
  ScreenPoint point;
  gdk_window_get_origin(gtk_widget_get_window(widget), &point.x, &point.y);
  return point;
}

// The centre of a page element in screen pixels.
ScreenPoint element_centre(WebKitWebView* view, const std::string& id) {
  json box =
      js(view, fmt::format(R"(const r = document.getElementById('{}').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)",
                           id));
  ScreenPoint origin = origin_of(GTK_WIDGET(view));
  return {origin.x + box[0].get<int>(), origin.y + box[1].get<int>()};
}

// A window of another "application" in this process that drags the given files (as file URIs)
// or takes them when dropped.
struct FileWindow {
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  std::vector<std::string> uris;      // what it drags
  std::vector<std::string> received;  // what was dropped on it
  bool dragging = false;              // a drag from it has begun
  bool ended = false;                 // and ended (GTK has let the pointer go)
  bool hovered = false;               // a drag has moved over it

  FileWindow(int x, int y) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), x, y);
    box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
  }
  ~FileWindow() { gtk_widget_destroy(window); }
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  void drags(const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      uris.emplace_back(uri);
      g_free(uri);
    }
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                       static_cast<FileWindow*>(self)->dragging = true;
                     }),
                     this);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                       static_cast<FileWindow*>(self)->ended = true;
                     }),
                     this);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                    guint, gpointer self) {
                       auto& files = *static_cast<FileWindow*>(self);
                       std::vector<gchar*> list;
                       for (auto& uri : files.uris) list.push_back(uri.data());
                       list.push_back(nullptr);
                       gtk_selection_data_set_uris(data, list.data());
                     }),
                     this);
  }

  void takes_drops() {
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    gtk_drag_dest_add_uri_targets(box);
    g_signal_connect(
        box, "drag-motion",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) -> gboolean {
          static_cast<FileWindow*>(self)->hovered = true;
          return FALSE;
        }),
        this);
    g_signal_connect(box, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                    guint, guint, gpointer self) {
                       auto& files = *static_cast<FileWindow*>(self);
                       gchar** list = gtk_selection_data_get_uris(data);
                       for (gchar** uri = list; uri != nullptr && *uri != nullptr; ++uri)
                         files.received.emplace_back(*uri);
                       g_strfreev(list);
                     }),
                     this);
  }

  bool show() {
    gtk_widget_show_all(window);
    return spin_until([&] { return mapped(box); });
  }
  ScreenPoint centre() const {
    ScreenPoint origin = origin_of(box);
    return {origin.x + gtk_widget_get_allocated_width(box) / 2,
            origin.y + gtk_widget_get_allocated_height(box) / 2};
  }
};

WebKitWebView* open_drag_page(GuiApp& gui) {
  shell::WindowOptions options;
  options.width = 800;
  options.height = 600;
  options.position = shell::PhysicalPosition{0, 0};
  WebKitWebView* view = gui.open("files", "drag.html", {}, options);
  EXPECT_TRUE(spin_until([&] {
    return mapped(GTK_WIDGET(view)) &&
           run_js(view, "return window.__listening === true;").value_or(json()) == true;
  })) << "the page did not listen for drops";
  return view;
}

json native_events(WebKitWebView* view) { return js(view, "return window.__native;"); }

bool saw_native(WebKitWebView* view, const std::string& type) {
  auto events =
      run_js(view, fmt::format("return window.__native.some((e) => e.type === '{}');", type));
  return events.value_or(json()) == true;
}

bool saw_html(WebKitWebView* view, const std::string& what) {
  auto seen = run_js(view, fmt::format("return window.__html.includes('{}');", what));
  return seen.value_or(json()) == true;
}

// Drags from `from` to `to` with the button held; `arrived` says when the drag is seen over
// the target, before the button is let go.
bool drag(Pointer& pointer, ScreenPoint from, ScreenPoint to, const std::function<bool()>& begun,
          const std::function<bool()>& arrived) {
  pointer.move_to(from.x, from.y);
  pointer.press();
  pointer.glide_to(from.x + 30, from.y + 20, 6);
  if (!spin_until(
          [&] {
            pointer.jiggle();
            return begun();
          },
          std::chrono::seconds(30))) {
    pointer.release();
    ADD_FAILURE() << "the drag did not begin";
    return false;
  }
  pointer.glide_to(to.x, to.y, 16);
  const bool over = spin_until(
      [&] {
        pointer.jiggle();
        return arrived();
      },
      std::chrono::seconds(30));
  pointer.move_to(to.x, to.y);
  pointer.release();
  if (!over) ADD_FAILURE() << "the drag did not arrive over the target";
  return over;
}

TEST(FilesDrag, AFileFromAnotherWindowReachesThePageAsADropWithItsPath) {
  GuiApp gui(drag_pages());
  WebKitWebView* view = open_drag_page(gui);
  ASSERT_NE(view, nullptr);
  const std::filesystem::path folder = test_home() / "Ablage Übersicht";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "Bericht März 100%.txt";
  diver::testing::write_file(file, "Bericht");

  FileWindow source(900, 100);
  source.drags({file});
  ASSERT_TRUE(source.show());
  Pointer pointer;
  const ScreenPoint target = element_centre(view, "target");
  const bool begun = drag(
      pointer, source.centre(), target, [&] { return source.dragging; },
      [&] { return saw_native(view, "enter"); });
  ASSERT_TRUE(begun);
  ASSERT_TRUE(spin_until([&] { return saw_native(view, "drop"); })) << native_events(view).dump();

  json events = native_events(view);
  ASSERT_TRUE(events.is_array() && !events.empty());
  EXPECT_EQ(events.front()["type"], "enter");
  EXPECT_EQ(events.front()["paths"], json::array({file.string()}));
  const json& drop = events.back();
  EXPECT_EQ(drop["type"], "drop") << events.dump();
  EXPECT_EQ(drop["paths"], json::array({file.string()}));
  // Device pixels of the view (scale 1 here): where the pointer let go.
  const ScreenPoint origin = origin_of(GTK_WIDGET(view));
  EXPECT_EQ(drop["position"]["x"], target.x - origin.x);
  EXPECT_EQ(drop["position"]["y"], target.y - origin.y);
  for (const auto& event : events) EXPECT_NE(event["type"], "leave") << events.dump();
  EXPECT_TRUE(spin_until([&] { return source.ended; }));
  // The page's own HTML drop handlers never saw the file.
  EXPECT_FALSE(saw_html(view, "drop:eintrag:0"));
  EXPECT_EQ(js(view, "return window.__html.filter((e) => e.startsWith('drop')).length;"), 0);
}

TEST(FilesDrag, ADragBetweenThePagesOwnElementsStaysItsOwnAndOutsideDropsStillArrive) {
  GuiApp gui(drag_pages());
  WebKitWebView* view = open_drag_page(gui);
  ASSERT_NE(view, nullptr);
  Pointer pointer;

  ASSERT_TRUE(drag(
      pointer, element_centre(view, "item"), element_centre(view, "target"),
      [&] { return saw_html(view, "dragstart"); }, [&] { return saw_html(view, "dragover"); }));
  EXPECT_TRUE(spin_until([&] { return saw_html(view, "drop:eintrag:0"); }))
      << js(view, "return window.__html;").dump();
  EXPECT_EQ(native_events(view), json::array());

  // After the page's drag, a file from elsewhere is again the shell's to report.
  const std::filesystem::path file = test_home() / "danach.txt";
  diver::testing::write_file(file, "x");
  FileWindow source(900, 100);
  source.drags({file});
  ASSERT_TRUE(source.show());
  ASSERT_TRUE(spin_until([&] { return saw_html(view, "dragend"); }));
  ASSERT_TRUE(drag(
      pointer, source.centre(), element_centre(view, "target"), [&] { return source.dragging; },
      [&] { return saw_native(view, "enter"); }));
  ASSERT_TRUE(spin_until([&] { return saw_native(view, "drop"); })) << native_events(view).dump();
  EXPECT_EQ(native_events(view).back()["paths"], json::array({file.string()}));
  EXPECT_TRUE(spin_until([&] { return source.ended; }));
  EXPECT_EQ(js(view, "return window.__html.filter((e) => e.startsWith('drop')).length;"), 1);
}

TEST(FilesDrag, ADragOutOfThePageOffersTheFilesUris) {
  GuiApp gui(drag_pages());
  WebKitWebView* view = open_drag_page(gui);
  ASSERT_NE(view, nullptr);
  const std::filesystem::path file = test_home() / "hinaus gezogen.txt";
  diver::testing::write_file(file, "x");
  FileWindow destination(900, 100);
  destination.takes_drops();
  ASSERT_TRUE(destination.show());

  // The page starts the drag out while the button is held on one of its elements, as the
  // page's own drag start does.
  js(view, R"(
      document.getElementById('target').addEventListener('mousedown', () => {
        window.__started = window.bridge.invoke('plugin:drag|start_drag', {
          item: [)" +
               json(file.string()).dump() + R"(], image: '', options: { mode: 'copy' },
        }).then(() => 'started', (e) => 'failed: ' + e.message);
      });
      return null;)");
  bool ended = false;
  const gulong end_handler = g_signal_connect(
      view, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
      }),
      &ended);
  Pointer pointer;
  const ScreenPoint start = element_centre(view, "target");
  pointer.move_to(start.x, start.y);
  pointer.press();
  ASSERT_TRUE(spin_until([&] {
    return run_js(view, "return window.__started && await window.__started;").value_or(json()) ==
           "started";
  })) << js(view, "return window.__started && await window.__started;").dump();
  const ScreenPoint to = destination.centre();
  pointer.glide_to(to.x, to.y, 16);
  // On a loaded machine the destination hears of the drag late; a button let go before that
  // drops nowhere.
  const bool over = spin_until(
      [&] {
        pointer.jiggle();
        return destination.hovered;
      },
      std::chrono::seconds(30));
  pointer.move_to(to.x, to.y);
  pointer.release();
  ASSERT_TRUE(over) << "the drag out did not arrive over the other window";
  ASSERT_TRUE(spin_until([&] { return !destination.received.empty() && ended; }));
  g_signal_handler_disconnect(view, end_handler);
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(destination.received, std::vector<std::string>{uri});
  g_free(uri);
  // The page takes presses again once the drag is over.
  js(view, R"(window.__pressed = 0;
      document.addEventListener('mousedown', () => { window.__pressed += 1; }, true);
      return null;)");
  const ScreenPoint again = element_centre(view, "item");
  pointer.move_to(again.x, again.y);
  pointer.press();
  pointer.release();
  EXPECT_TRUE(spin_until([&] {
    return run_js(view, "return window.__pressed;").value_or(json()) == 1;
  })) << "the page heard no press after the drag out";
  // On its way out the drag crossed the page, which may hear of it, but nothing was dropped
  // there.
  EXPECT_EQ(js(view, "return window.__native.filter((e) => e.type === 'drop').length;"), 0);
}

std::string item_query_script(const std::filesystem::path& path) {
  return fmt::format(
      "document.querySelector('.file-view .item[data-path=' + JSON.stringify({}) + ']')",
      json(path.string()).dump());
}

ScreenPoint item_centre(WebKitWebView* view, const std::filesystem::path& path) {
  json box = js(view, fmt::format(R"(const r = {}.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)",
                                  item_query_script(path)));
  ScreenPoint origin = origin_of(GTK_WIDGET(view));
  return {origin.x + box[0].get<int>(), origin.y + box[1].get<int>()};
}

std::string status_text(WebKitWebView* view) {
  auto text = run_js(view, "return document.querySelector('.toolbar-status').textContent;");
  return text.has_value() && text->is_string() ? text->get<std::string>() : std::string();
}

TEST(FilesDrag, AFileDraggedOntoAFolderOfTheViewIsMovedThere) {
  clear_program_folders();
  const std::filesystem::path folder = test_home() / "Umzug";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "Ziel");
  const std::filesystem::path file = folder / "Brief an Anna.txt";
  diver::testing::write_file(file, "Liebe Anna");
  drive_file_manager(
      fmt::format("diver-files-drag-test-{}", ::getpid()), folder, 2, [&](WebKitWebView* view) {
        // The status messages come and go; the page's own texts are kept as they appear.
        js(view, R"(window.__dragging = false;
            window.__statuses = [];
            document.addEventListener('dragstart', () => { window.__dragging = true; }, true);
            new MutationObserver(() => {
              const text = document.querySelector('.toast[role=status] .toast-text');
              if (text !== null && window.__statuses.at(-1) !== text.textContent)
                window.__statuses.push(text.textContent);
            }).observe(document.body, { subtree: true, childList: true, characterData: true });
            return null;)");
        auto statuses = [&] { return js(view, "return window.__statuses;"); };
        // The program's other windows may sit above the file manager on a screen without a
        // window manager; the drag must start in the file manager's view.
        gdk_window_raise(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view))));
        settle();
        Pointer pointer;
        const auto moved = [&] {
          return std::filesystem::exists(folder / "Ziel" / "Brief an Anna.txt") &&
                 statuses().dump().find("\"1 Objekt bewegt\"") != std::string::npos;
        };
        // On a slow build the synthetic release at times ends the drag without a drop reaching
        // the page (no status at all, the file where it was): then the user drags once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
          const ScreenPoint from = item_centre(view, file);
          const ScreenPoint to = item_centre(view, folder / "Ziel");
          ASSERT_TRUE(drag(
              pointer, from, to,
              [&] { return run_js(view, "return window.__dragging;").value_or(json()) == true; },
              [&] { return status_text(view).find("nach „Ziel“") != std::string::npos; }))
              << status_text(view);
          if (spin_until(moved, std::chrono::seconds(30))) break;
          if (!statuses().empty() || !std::filesystem::exists(file)) break;  // dropped after all
          js(view, "window.__dragging = false; return null;");
        }
        EXPECT_TRUE(spin_until(moved, std::chrono::seconds(60))) << statuses().dump();
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(diver::testing::read_file(folder / "Ziel" / "Brief an Anna.txt"), "Liebe Anna");
        ASSERT_FALSE(statuses().empty());
        EXPECT_EQ(statuses().back(), "1 Objekt bewegt") << statuses().dump();
        // The page lists what is left once it has refreshed.
        EXPECT_TRUE(spin_until([&] {
          return run_js(view,
                        "return document.querySelectorAll('.file-view .item[data-path]').length;")
                     .value_or(json()) == 1;
        }));
      });
}

}  // namespace
}  // namespace diver::gui_test
