/*
 * Runs the real GTK backend inside a test process and turns the engine's asynchronous callbacks
 * into calls that return when the work is done. Page loads, scripts and screenshots wait through
 * spin_until, which runs the default main context, so they belong on the thread that owns it. A
 * GuiApp builds an app with a small test plugin and an asset server; open then creates a window
 * and waits for its load, after which scripts can run in the returned view. The other way in
 * starts the whole program and drives it from an idle callback inside its own loop.
 * use_as_test_home must come before clear_program_folders, which throws without a home.
 */
#include "gui_app.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "context/permissions.h"
#include "files/file_manager_window.h"
#include "lib/run.h"
#include "logging/log.h"
#include "platform/paths.h"

namespace diver::gui_test {

namespace {

// Has no work of its own: its firing makes a blocking loop iteration return, and G_SOURCE_CONTINUE
// keeps the timer alive for the next round.
gboolean wake(gpointer) { return G_SOURCE_CONTINUE; }

// Lives on the stack of run_js while js_done fills it in. The result starts as an error, so a call
// that was never answered cannot pass for a value.
struct JsCall {
  bool done = false;
  std::expected<nlohmann::json, std::string> result = std::unexpected(std::string("no result"));
};

void js_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    call->result = std::unexpected(std::string(error ? error->message : "no value"));
    if (error) g_error_free(error);
  } else {
    // A script that returns undefined, or a value without a JSON form, ends up as JSON null. The
    // parse is told not to throw, because an exception must not pass through the C code that calls
    // this function.
    nlohmann::json parsed = nullptr;
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text != nullptr) {
        parsed = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
      }
    }
    call->result = parsed;
    g_object_unref(value);
  }
  call->done = true;
}

shell::Plugin test_plugin() {
  shell::Plugin plugin;
  plugin.name = "test";
  plugin.dispatcher = [](shell::Invocation& call) {
    // The detached thread may run after the dispatcher has returned, so it gets copies of the
    // responder and the arguments and no reference to `call`.
    if (call.command == "echo") {
      // Answered from another thread, as the worker pool answers.
      std::thread([responder = call.responder, args = call.args] {
        responder.resolve(args);
      }).detach();
      return true;
    }
    if (call.command == "fail") {
      call.responder.reject("it failed");
      return true;
    }
    if (call.command == "fail_with_value") {
      std::thread([responder = call.responder] {
        responder.reject_json(nlohmann::json{{"code", "offline"}, {"message", "Kein Netz \"ä\""}});
      }).detach();
      return true;
    }
    return false;
  };
  return plugin;
}

shell::PermissionTables test_permissions() {
  shell::PermissionTables tables = context::build_permission_tables();
  shell::Manifest manifest;
  manifest.plugin = "test";
  manifest.permissions.push_back({"allow-all", {"echo", "fail", "fail_with_value"}, {}});
  tables.manifests.push_back(manifest);
  shell::Capability capability;
  capability.identifier = "gui-test";
  capability.windows = {"main"};
  capability.local = true;
  capability.permissions = {"test:allow-all", "core:event:allow-listen",
                            "core:event:allow-unlisten"};
  // The manifest has to be in the tables by now, since "test:allow-all" is looked up there as
  // plugin name and permission. The capability names the window "main", so a window with another
  // label gets no test commands from it.
  auto added = tables.resolved.add_capability(capability, tables.manifests);
  if (!added) throw std::runtime_error(added.error());
  tables.capabilities.push_back(capability);
  return tables;
}

// Waits for the view's next finished load.
void wait_for_load(WebKitWebView* view, const std::string& label) {
  bool finished = false;
  auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
  };
  // Connect before the loop runs again after a load was started, or its finish is missed. WebKit
  // also reports a failed load as finished, so success is not checked. The handler is removed on a
  // timeout too, because it points at a local variable.
  gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &finished);
  bool loaded = spin_until([&] { return finished; });
  g_signal_handler_disconnect(view, handler);
  if (!loaded) throw std::runtime_error("the page of '" + label + "' did not load");
}

std::filesystem::path& home_path() {
  static std::filesystem::path path;
  return path;
}

}  // namespace

void use_as_test_home(const std::filesystem::path& home) {
  home_path() = home;
  const std::pair<const char*, std::filesystem::path> variables[] = {
      {"HOME", home},
      {"XDG_DATA_HOME", home / "data"},
      {"XDG_CONFIG_HOME", home / "config"},
      {"XDG_STATE_HOME", home / "state"},
      {"XDG_CACHE_HOME", home / "cache"},
  };
  // Run this before anything asks GLib for the user's folders, since GLib remembers its first
  // answer. A variable that cannot be set ends the run, because it could still point at the real
  // home.
  for (const auto& [name, value] : variables) {
    if (::setenv(name, value.c_str(), 1) != 0)
      throw std::runtime_error(std::string("cannot set ") + name);
  }
}

const std::filesystem::path& test_home() { return home_path(); }

void clear_program_folders() {
  const std::filesystem::path& home = test_home();
  if (home.empty()) throw std::runtime_error("no test home: main sets it");
  // The log folder sits in the program's state folder.
  auto logs = platform::app_log_dir();
  const std::optional<std::filesystem::path> folders[] = {
      platform::app_data_dir(), platform::app_config_dir(),
      logs ? std::optional(logs->parent_path()) : std::nullopt};
  // With the home /t/h, the folder /t/h/data/x gives the relative path data/x and passes, while
  // /u/data gives ../../u/data and is refused for its first part. A folder that could not be
  // determined is refused as well.
  for (const auto& folder : folders) {
    // Never anything outside the test home, whatever the environment says.
    if (!folder || folder->lexically_relative(home).empty() ||
        folder->lexically_relative(home).begin()->string() == "..")
      throw std::runtime_error("the program's folders are not in the test home");
    std::error_code ec;
    std::filesystem::remove_all(*folder, ec);
    if (ec) throw std::runtime_error("cannot clear " + folder->string() + ": " + ec.message());
  }
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The iteration below blocks until some source fires. Without this 5 ms timer a quiet loop would
  // sleep past the timeout and would not look at the condition again. The time is checked between
  // iterations, so a slow callback or condition can overrun it.
  guint ticker = g_timeout_add(5, wake, nullptr);
  auto end = std::chrono::steady_clock::now() + timeout;
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(ticker);
  return ok;
}

std::expected<nlohmann::json, std::string> run_js(WebKitWebView* view, const std::string& body) {
  JsCall call;
  // The text is the body of an async function, which is why scripts can use await and must return
  // their value. The -1 means that the text ends at its null character.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, js_done, &call);
  if (!spin_until([&] { return call.done; })) {
    // The callback still holds `call`: keep spinning until it ran rather than leave it dangling.
    spin_until([&] { return call.done; }, std::chrono::minutes(5));
    return std::unexpected(std::string("the script did not finish in time"));
  }
  return call.result;
}

nlohmann::json js(WebKitWebView* view, const std::string& body) {
  auto result = run_js(view, body);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(nlohmann::json());
}

// The script runs at the start of documents loaded after this call, before their own scripts, and
// not in subframes. A page that is already open has to be loaded again to get it.
void add_user_script(WebKitWebView* view, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

namespace {
AssetServer map_server(std::map<std::string, Page> pages) {
  return [pages = std::move(pages)](std::string_view uri) {
    std::string path(uri.substr(std::string_view("app://localhost").size()));
    if (auto query = path.find_first_of("?#"); query != std::string::npos) path.resize(query);
    auto found = pages.find(path);
    if (found == pages.end())
      return shell::AssetResponse{
          .status = 404, .reason = "Not Found", .content_type = "text/plain"};
    shell::AssetResponse response{.status = 200,
                                  .reason = "OK",
                                  .content_type = found->second.content_type,
                                  .body = found->second.body};
    if (found->second.content_type.starts_with("text/html"))
      response.headers.emplace_back("Content-Security-Policy", kTestCsp);
    return response;
  };
}
}  // namespace

GuiApp::GuiApp(std::map<std::string, Page> pages) : GuiApp(map_server(std::move(pages))) {}

GuiApp::GuiApp(AssetServer server) {
  shell::Builder builder;
  // A single blocking worker takes its jobs one after the other, and the frame navigation tests
  // rely on that order.
  builder.runtime_options({.workers = 2, .blocking = 1});
  builder.plugin(test_plugin());
  builder.on_menu_event([records = records_](const shell::App&, const std::string& id) {
    std::lock_guard lock(records->mutex);
    records->menu_events.push_back(id);
  });
  builder.serve_assets(std::move(server));
  auto backend = std::make_unique<shell::GtkBackend>();
  // Taken before build receives the backend, because the unique_ptr is empty after the move. The
  // app owns the object from then on.
  backend_ = backend.get();
  auto built = builder.build(std::move(backend), test_permissions());
  if (!built) throw std::runtime_error("the app did not build: " + built.error().error);
  app_.emplace(std::move(*built));
}

GuiApp::~GuiApp() {
  if (app_) app_->shutdown();
  app_.reset();
}

WebKitWebView* GuiApp::open(const std::string& label, const std::string& path,
                            shell::WebviewHooks hooks, shell::WindowOptions options) {
  options.label = label;
  options.url = shell::WebviewUrl::app(path);
  if (options.title.empty()) options.title = label;
  auto window = app_->create_window(std::move(options), std::move(hooks));
  if (!window) throw std::runtime_error(window.error());
  WebKitWebView* view = backend_->web_view(label);
  wait_for_load(view, label);
  return view;
}

void GuiApp::load(const std::string& label, const std::string& url) {
  WebKitWebView* view = backend_->web_view(label);
  if (view == nullptr) throw std::runtime_error("no window '" + label + "'");
  webkit_web_view_load_uri(view, url.c_str());
  wait_for_load(view, label);
}

std::vector<std::string> GuiApp::menu_events() const {
  std::lock_guard lock(records_->mutex);
  return records_->menu_events;
}

int run_program_and_drive(const std::string& instance_name, const ProgramDriver& drive,
                          bool* drove) {
  shell::GtkBackend* backend = nullptr;
  std::optional<shell::App> kept;
  *drove = false;
  // The idle source gets the address of this function object, so it must stay in place until the
  // source has run or been destroyed.
  std::function<void()> driver;
  guint source = 0;
  lib::RunOptions options;
  options.args = {"diver-desktop"};
  options.instance_name = instance_name;
  options.make_backend = [&backend] {
    auto made = std::make_unique<shell::GtkBackend>();
    backend = made.get();
    return made;
  };
  options.on_built = [&](const shell::App& app) {
    kept = app;
    driver = [&] {
      *drove = true;
      drive(*kept, *backend);
      kept->exit(0);
    };
    // After the setup step, which the loop runs first at default priority.
    source = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        &driver, nullptr);
  };
  const int code = lib::run_guarded(std::move(options));
  log::uninstall_logger();
  // A loop that ended early must not leave the driver to a later test's loop.
  GSource* pending = source != 0 ? g_main_context_find_source_by_id(nullptr, source) : nullptr;
  // If the driver ran, its source is already gone and the lookup found nothing. Otherwise the
  // source goes before `kept` is reset, since the driver would use both `kept` and this stack
  // frame.
  if (pending != nullptr) g_source_destroy(pending);
  kept.reset();
  return code;
}

// A widget that is not realized has no GDK window yet. Viewable is stricter than mapped: the
// parent windows must be mapped too.
bool mapped(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  return window != nullptr && gdk_window_is_viewable(window);
}

WebKitWebView* open_file_manager_on(const shell::App& app, shell::GtkBackend& backend,
                                    const std::filesystem::path& folder, std::size_t count) {
  if (!files::open_file_manager(app, folder.string())) {
    ADD_FAILURE() << "the file manager did not open";
    return nullptr;
  }
  WebKitWebView* view = nullptr;
  const bool drawn = spin_until(
      [&] {
        view = backend.web_view("files");
        if (view == nullptr || !mapped(GTK_WIDGET(view))) return false;
        // run_js and not js, because a script that fails while the page is still starting must
        // lead to another try and not to a failed test.
        auto items =
            run_js(view, "return document.querySelectorAll('.file-view .item[data-path]').length;");
        // The number must match exactly. With a count of 0, a page that has not drawn anything yet
        // passes as well.
        return items.has_value() && *items == count;
      },
      std::chrono::seconds(60));
  if (!drawn) {
    ADD_FAILURE() << "the page did not draw " << count << " items";
    return nullptr;
  }
  return view;
}

// True means that the driver got its turn and the program exited with 0. A page that was not drawn
// is recorded as a test failure instead, and `drive` is then not called.
bool drive_file_manager(const std::string& instance_name, const std::filesystem::path& folder,
                        std::size_t count, const FilesPageDriver& drive) {
  bool drove = false;
  const int code = run_program_and_drive(
      instance_name,
      [&](const shell::App& app, shell::GtkBackend& backend) {
        WebKitWebView* view = open_file_manager_on(app, backend, folder, count);
        if (view != nullptr) drive(view);
      },
      &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
  return drove && code == 0;
}

void save_screenshot(WebKitWebView* view, const std::filesystem::path& file) {
  // Two frames, so that the page's last change is painted.
  (void)run_js(view,
               "await new Promise((done) => requestAnimationFrame(() => "
               "requestAnimationFrame(done))); return true;");
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    std::string error;
  };
  // The wait below can give up while the snapshot is still pending. The callback therefore holds
  // its own shared_ptr on the heap, which it deletes when it ends, so a late answer never writes
  // to freed memory.
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> held(static_cast<std::shared_ptr<Shot>*>(data));
        GError* error = nullptr;
        (*held)->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) {
          (*held)->error = error->message;
          g_error_free(error);
        }
        (*held)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  ASSERT_TRUE(spin_until([&] { return shot->done; }, std::chrono::seconds(30)))
      << "no screenshot for " << file;
  ASSERT_NE(shot->surface, nullptr) << file << ": " << shot->error;
  std::filesystem::create_directories(file.parent_path());
  EXPECT_EQ(cairo_surface_write_to_png(shot->surface, file.c_str()), CAIRO_STATUS_SUCCESS) << file;
  cairo_surface_destroy(shot->surface);
}

// A one-page PDF, 300 × 200 units, with a red rectangle over its middle.
std::string red_rectangle_pdf() {
  // Fills x 50 to 250 and y 50 to 150, which leaves 50 units free on each side. The final newline
  // belongs to the 28 bytes that /Length states.
  const std::string content = "1 0 0 rg 50 50 200 100 re f\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t index = 0; index < objects.size(); ++index) {
    // A PDF reader finds objects by byte position, so each offset is noted just before its object
    // is appended. The first is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", index + 1, objects[index]);
  }
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // An entry must be exactly 20 bytes long, hence the ten padded digits and the space before the
  // newline: the first reads "0000000009 00000 n ". The table has five entries for four objects,
  // as entry 0 is the free one.
  for (std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return pdf;
}

}  // namespace diver::gui_test
