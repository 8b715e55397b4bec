// The embedded pages in the real web view: the serving rules of the app origin, and the pins that
// make the web view refuse a script whose bytes are not the ones the build hashed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "context/app_config.h"
#include "context/page_table.h"
#include "gui_app.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

std::string text_of(const context::PageTable& table, std::string_view path) {
  auto bytes = table.get(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64] = {};
  const int size = EVP_EncodeBlock(text, digest, 32);
  return "sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(size));
}

// The script means the same, but its bytes are no longer the ones that were hashed: without the
// pins it would run as before.
std::string one_byte_changed(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.back() = ' ';
  } else {
    text += ' ';
  }
  return text;
}

// Records per script address whether its element ran the script ("load") or refused it
// ("error"); a module whose imports fail is refused as a whole.
constexpr const char* kScriptRecorder = R"(
  window.__scripts = {};
  for (const kind of ['load', 'error'])
    document.addEventListener(kind, (e) => {
      if (e.target && e.target.tagName === 'SCRIPT') window.__scripts[e.target.src] = kind;
    }, true);)";

// Loads `path` of the app origin in window `main` (open on any page) with the recorder in place,
// and waits until the element of `script` (an address) ran or refused it.
std::string script_outcome(GuiApp& gui, const std::string& path, const std::string& script) {
  WebKitWebView* view = gui.backend().web_view("main");
  add_user_script(view, kScriptRecorder);
  gui.load("main", "app://localhost" + path);
  const std::string query = "return (window.__scripts || {})[" + json(script).dump() + "] || null;";
  json outcome;
  EXPECT_TRUE(spin_until([&] {
    outcome = js(view, query);
    return outcome.is_string();
  })) << script;
  return outcome.is_string() ? outcome.get<std::string>() : std::string();
}

class EmbeddedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (table.assets.empty()) GTEST_SKIP() << "built without pages";
  }

  // The program's own serving of the table, except that `tampered` (a path) is served with one
  // byte changed. The addresses asked for are recorded.
  AssetServer server(std::string tampered = {}) {
    return [this, tampered](std::string_view uri) {
      {
        std::lock_guard lock(mutex);
        requested.emplace_back(uri);
      }
      auto response = context::serve_app_request(table, uri, csp);
      if (!tampered.empty() && uri == "app://localhost" + tampered)
        response.body = one_byte_changed(response.body);
      return response;
    };
  }

  const context::PageTable table = context::embedded_page_table();
  const std::string csp = context::build_app_config().content_security_policy;
  std::mutex mutex;
  std::vector<std::string> requested;
};

TEST_F(EmbeddedPages, TheAppOriginServesThePagesWithTheirFallbacks) {
  GuiApp gui(server());
  WebKitWebView* view = gui.open("main", "index.html");

  json served = js(view, R"(
    const get = async (url) => {
      const r = await fetch(url);
      return {status: r.status, type: r.headers.get('content-type'), body: await r.text()};
    };
    return {
      slash: await get('app://localhost/'),
      empty: await get('app://localhost'),
      ball: await get('/ball'),
      script: await get('/assets/not-built.js'),
    };)");
  const std::string start = text_of(table, "/index.html");
  const std::string ball = text_of(table, "/ball.html");
  ASSERT_FALSE(start.empty());
  struct Case {
    const char* name;
    const std::string& body;
  };
  for (const Case& c :
       {Case{"slash", start}, Case{"empty", start}, Case{"ball", ball}, Case{"script", start}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(served[c.name]["status"], 200);
    EXPECT_EQ(served[c.name]["type"], "text/html");
    EXPECT_EQ(served[c.name]["body"], c.body);
  }
  // The empty path really reached the server as one.
  std::lock_guard lock(mutex);
  EXPECT_NE(std::find(requested.begin(), requested.end(), "app://localhost"), requested.end());
}

// The start page's entry script (pinned by its element) and a module it imports (pinned by the
// page's import map): the original bytes run, one changed byte in either is refused.
TEST_F(EmbeddedPages, AScriptOneByteAwayFromItsHashIsRefused) {
  const std::string start = text_of(table, "/index.html");
  std::smatch entry, preload;
  ASSERT_TRUE(std::regex_search(start, entry,
                                std::regex(R"re(<script type="module"[^>]* src="([^"]+)")re")));
  ASSERT_TRUE(std::regex_search(start, preload,
                                std::regex(R"re(rel="modulepreload"[^>]* href="([^"]+)")re")));
  const std::string entry_url = "app://localhost" + entry[1].str();

  struct Case {
    std::string tampered;
    const char* outcome;
  };
  const Case cases[] = {
      {"", "load"},
      {entry[1].str(), "error"},
      {preload[1].str(), "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("changed: " + (c.tampered.empty() ? std::string("nothing") : c.tampered));
    GuiApp gui(server(c.tampered));
    gui.open("main", "index.html");
    EXPECT_EQ(script_outcome(gui, "/index.html?pinned", entry_url), c.outcome);
  }
}

// What "refused" means: the script does not run, whether the element or the import map pins it.
TEST(ScriptPins, ARefusedScriptDoesNotRun) {
  const std::string dep = "export const ran = 'dep';\n";
  const std::string entry = "import {ran} from '/dep.js'; window.ran = ran;\n";
  const std::string map = R"({"integrity":{"/dep.js":")" + sha256_base64(dep) + R"("}})";
  const std::string page = R"(<!doctype html><html><head><script type="importmap">)" + map +
                           R"(</script><script type="module" src="/entry.js" integrity=")" +
                           sha256_base64(entry) + R"("></script></head><body></body></html>)";
  const std::string policy = "default-src 'self'; script-src 'self' '" + sha256_base64(map) + "'";

  struct Case {
    const char* changed;
    const char* outcome;
    json ran;
  };
  for (const Case& c : {Case{"", "load", "dep"}, Case{"/entry.js", "error", nullptr},
                        Case{"/dep.js", "error", nullptr}}) {
    SCOPED_TRACE(std::string("changed: ") + c.changed);
    std::map<std::string, std::string> files = {
        {"/index.html", page}, {"/entry.js", entry}, {"/dep.js", dep}};
    if (*c.changed != '\0') files[c.changed] = one_byte_changed(files[c.changed]);
    GuiApp gui([files, policy](std::string_view uri) {
      std::string path(uri.substr(std::string_view("app://localhost").size()));
      path.resize(std::min(path.size(), path.find('?')));
      auto found = files.find(path);
      if (found == files.end())
        return shell::AssetResponse{
            .status = 404, .reason = "Not Found", .content_type = "text/plain"};
      shell::AssetResponse response;
      response.content_type = path.ends_with(".html") ? "text/html" : "text/javascript";
      response.body = found->second;
      if (path.ends_with(".html")) response.headers.emplace_back("Content-Security-Policy", policy);
      return response;
    });
    WebKitWebView* view = gui.open("main", "index.html");
    EXPECT_EQ(script_outcome(gui, "/index.html?pinned", "app://localhost/entry.js"), c.outcome);
    EXPECT_EQ(js(view, "return window.ran === undefined ? null : window.ran;"), c.ran);
  }
}

}  // namespace
}  // namespace diver::gui_test
