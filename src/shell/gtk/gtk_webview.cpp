// The web side of the GTK backend: the one web context with the app scheme, each window's web
// view with its own user-content manager and bridge, the policy signals handed to the sink, and
// the way replies and events get back into pages.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "logging/log.h"
#include "platform/gpu.h"
#include "platform/paths.h"
#include "shell/app.h"
#include "shell/bridge_script.h"
#include "shell/gtk/gtk_state.h"
#include "shell/origin.h"

namespace diver::shell::gtk {

namespace {

constexpr std::string_view kLogTarget = log::kShellTarget;

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// --- app scheme --------------------------------------------------------------------------------

// The body goes to WebKit as it is, without a copy: the bytes own the text until WebKit has read
// them.
GBytes* bytes_taking(std::string body) {
  auto* owned = new std::string(std::move(body));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  guarded([&] {
    auto* state = static_cast<GtkBackend::State*>(data);
    std::string uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
    AssetResponse answer;
    if (state->sink != nullptr) {
      answer = state->sink->on_app_request(uri);
    } else {
      answer = AssetResponse{.status = 404, .reason = "Not Found", .content_type = "text/plain"};
    }
    GBytes* bytes = bytes_taking(std::move(answer.body));
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.reason.c_str());
    // Once headers are set, the page sees only their Content-Type; so it goes in with them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!answer.content_type.empty()) {
      soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
      std::string bare = answer.content_type.substr(0, answer.content_type.find(';'));
      webkit_uri_scheme_response_set_content_type(response, bare.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  });
}

// --- downloads -----------------------------------------------------------------------------------

constexpr const char* kDownloadFailed = "diver-download-failed";

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  guarded([&] {
    g_object_set_data(G_OBJECT(download), kDownloadFailed, GINT_TO_POINTER(1));
    log::warn(kLogTarget, "download failed: {}", error ? error->message : "unknown error");
  });
}

void on_download_finished(WebKitDownload* download, gpointer) {
  guarded([&] {
    // WebKit reports `finished` after `failed` too.
    if (g_object_get_data(G_OBJECT(download), kDownloadFailed) != nullptr) return;
    log::info(kLogTarget, "download finished: {}",
              text_or_empty(webkit_download_get_destination(download)));
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  guarded([&] {
    auto* state = static_cast<GtkBackend::State*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    std::string uri = text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr);
    WindowEntry* entry = state->find_view(webkit_download_get_web_view(download));
    if (entry == nullptr || state->sink == nullptr ||
        !state->sink->on_download(entry->label, uri)) {
      webkit_download_cancel(download);
      return;
    }
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
  });
}

// --- command channel ---------------------------------------------------------------------------

// A reply WebKit is waiting for. The reply and its JavaScript context are touched on the GTK
// thread only; a handle dropped elsewhere sends its release there.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), js(c) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = js;
    auto release = [r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (on_gtk_thread()) {
      release();
    } else {
      queue_on_main(release);
    }
  }

  void answer(const std::expected<std::string, std::string>& value) {
    if (answered) return;
    answered = true;
    if (!value) {
      if (auto rejected = rejected_json(value.error())) {
        reject_with_value(std::string(*rejected));
        return;
      }
      webkit_script_message_reply_return_error_message(reply, value.error().c_str());
      return;
    }
    JSCValue* result = jsc_value_new_from_json(js, value->c_str());
    if (result == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "the reply is not valid JSON");
      return;
    }
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  }

  // A reply can only reject with a message, so the value goes back inside the one-key wrapper
  // that the bridge script turns into the rejection.
  void reject_with_value(const std::string& json_text) {
    JSCValue* inner = jsc_value_new_from_json(js, json_text.c_str());
    if (inner == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "the reply is not valid JSON");
      return;
    }
    JSCValue* wrapper = jsc_value_new_object(js, nullptr, nullptr);
    jsc_value_object_set_property(wrapper, std::string(kBridgeRejectionKey).c_str(), inner);
    webkit_script_message_reply_return_value(reply, wrapper);
    g_object_unref(wrapper);
    g_object_unref(inner);
  }
};

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = text_or_empty(raw);
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

gboolean on_primary_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  return guarded([&]() -> gboolean {
    auto& entry = *static_cast<WindowEntry*>(data);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (event->type == GDK_BUTTON_PRESS)
      entry.primary_press = {static_cast<int>(std::lround(event->x_root)),
                             static_cast<int>(std::lround(event->y_root))};
    else if (event->type == GDK_BUTTON_RELEASE)
      entry.primary_press.reset();
    return FALSE;
  });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    BackendSink* sink = entry->state->sink;
    if (sink == nullptr) return FALSE;
    note_command_message(*entry);
    // Anything but an object is no message of the bridge; the page's promise must not settle
    // as if it had been answered.
    if (!jsc_value_is_object(value) || jsc_value_is_array(value) || jsc_value_is_function(value)) {
      webkit_script_message_reply_return_error_message(reply,
                                                       "invalid message: expected an object");
      return TRUE;
    }
    InvokeMessage message;
    message.label = entry->label;
    message.native_url = entry->committed_uri;
    message.page_url = string_property(value, "href");
    message.key = string_property(value, "key");
    message.command = string_property(value, "cmd");
    message.args_json = string_property(value, "args");
    webkit_script_message_reply_ref(reply);
    auto pending = std::make_shared<PendingReply>(
        reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    message.reply = [pending](std::expected<std::string, std::string> answer) {
      if (on_gtk_thread()) {
        pending->answer(answer);
        return;
      }
      queue_on_main([pending, answer = std::move(answer)] { pending->answer(answer); });
    };
    sink->on_invoke(std::move(message));
    return TRUE;
  });
}

// --- policies ------------------------------------------------------------------------------------

std::string action_uri(WebKitNavigationAction* action) {
  if (action == nullptr) return {};
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr);
}

// Schemes whose documents arrive with a response, where a top-frame load is checked again.
bool loads_with_response(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "data:", "blob:", "about:", "app:"}) {
    if (uri.size() >= scheme.size() &&
        g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0)
      return true;
  }
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    BackendSink* sink = entry->state->sink;
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // WebKit does not say here which frame navigates, and only the top frame's navigations
        // take the window's rule: a subframe follows the page's own policy (frame-src, checked
        // by WebKit before this) and never reaches the system's handlers.
        // - A link followed or a form sent by the user is taken as the top frame's, so that a
        //   link to another site opens outside without being fetched here first.
        // - Any other navigation to an address that answers with a response loads; when it
        //   turns out to be the top frame's, the window's rule decides at its response, before
        //   anything of it is shown, or at its failure when none comes.
        // - Addresses without a response (mailto:, tel:, file:, other schemes) go to the rule
        //   when the user's action set them off, and are refused otherwise: no frame opens a
        //   handler by itself.
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = action_uri(action);
        const bool by_user = action != nullptr && webkit_navigation_action_is_user_gesture(action);
        const WebKitNavigationType kind = action != nullptr
                                              ? webkit_navigation_action_get_navigation_type(action)
                                              : WEBKIT_NAVIGATION_TYPE_OTHER;
        const bool followed = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                              kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                              kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
        bool allowed = false;
        if (by_user && (followed || !loads_with_response(uri))) {
          allowed = sink != nullptr && sink->on_navigation(entry->label, uri);
        } else {
          allowed = loads_with_response(uri);
        }
        if (allowed) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        std::string uri =
            action_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
        webkit_policy_decision_ignore(decision);
        if (sink != nullptr) sink->on_new_window(entry->label, uri);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
          WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
          std::string uri = text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr);
          if (sink == nullptr || !sink->on_navigation(entry->label, uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
        }
        if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      default:
        return FALSE;
    }
  });
}

// window.open: the shell decides what to open; the page's window.open returns null.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  return guarded([&]() -> GtkWidget* {
    auto* entry = static_cast<WindowEntry*>(data);
    std::string uri = action_uri(action);
    if (entry->state->sink != nullptr) entry->state->sink->on_new_window(entry->label, uri);
    return nullptr;
  });
}

std::optional<PermissionKind> permission_kind(WebKitPermissionRequest* request, bool* audio_too) {
  *audio_too = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    if (video) {
      *audio_too = audio;
      return PermissionKind::Camera;
    }
    if (audio) return PermissionKind::Microphone;
    return PermissionKind::Other;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::Clipboard;
  return PermissionKind::Other;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    BackendSink* sink = entry->state->sink;
    if (sink == nullptr) return FALSE;
    bool audio_too = false;
    PermissionKind kind = *permission_kind(request, &audio_too);
    PermissionAnswer answer = sink->on_permission_request(entry->label, kind);
    // Camera and microphone together: both must be granted; a refusal of either refuses.
    if (audio_too) {
      PermissionAnswer microphone =
          sink->on_permission_request(entry->label, PermissionKind::Microphone);
      if (answer == PermissionAnswer::Deny || microphone == PermissionAnswer::Deny) {
        answer = PermissionAnswer::Deny;
      } else if (answer != microphone) {
        answer = PermissionAnswer::Default;
      }
    }
    switch (answer) {
      case PermissionAnswer::Grant:
        webkit_permission_request_allow(request);
        return TRUE;
      case PermissionAnswer::Deny:
        webkit_permission_request_deny(request);
        return TRUE;
      case PermissionAnswer::Default:
        return FALSE;
    }
    return FALSE;
  });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        entry->provisional = true;
        return;
      case WEBKIT_LOAD_COMMITTED:
        entry->provisional = false;
        entry->committed_uri = text_or_empty(webkit_web_view_get_uri(view));
        // The old document is gone only now: until the commit it is on screen, may still be
        // refused its load, and keeps its listeners.
        if (entry->state->sink != nullptr)
          entry->state->sink->on_page_load_started(entry->label, entry->committed_uri);
        return;
      case WEBKIT_LOAD_FINISHED:
        entry->provisional = false;
        note_load_finished(*entry);
        if (entry->state->sink != nullptr) entry->state->sink->on_page_load_finished(entry->label);
        return;
      default:
        return;
    }
  });
}

// Same-document moves (history.pushState, fragments) change the address of the page on screen;
// they never leave its origin. The address of a load that has not committed is not taken.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    if (entry->provisional || entry->committed_uri.empty()) return;
    std::string uri = text_or_empty(webkit_web_view_get_uri(view));
    auto now = parse_origin(uri);
    if (now && now == parse_origin(entry->committed_uri)) entry->committed_uri = std::move(uri);
  });
}

// WebKit's own error page would arrive as a second load that "finishes" with the failing URI;
// the page stays as it was instead.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->provisional = false;
    std::string address = text_or_empty(uri);
    log::warn(kLogTarget, "window '{}': loading {} failed: {}", entry->label,
              scheme_and_host(address), error ? error->message : "unknown error");
    // A top-frame load that failed before its response reached the window's rule (an
    // unreachable site, say) takes it now. One whose response was refused was decided then,
    // and one cut short by a newer load is nobody's to open.
    const bool decided_or_replaced =
        error != nullptr &&
        ((error->domain == WEBKIT_POLICY_ERROR &&
          error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED));
    if (!decided_or_replaced && entry->state->sink != nullptr)
      (void)entry->state->sink->on_navigation(entry->label, address);
    return TRUE;
  });
}

void emit_js_done(GObject* view, GAsyncResult* result, gpointer) {
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
  });
}

// The pages keep their settings in local storage, so the web views' data must outlive the
// process: it lives in the application's data folder. Without a data folder (no home) the
// views still work, on data that ends with the process.
WebKitWebsiteDataManager* make_website_data_manager() {
  const auto folder = platform::app_data_dir();
  if (!folder) {
    log::warn(kLogTarget, "no application data folder; the web views keep no data");
    return webkit_website_data_manager_new_ephemeral();
  }
  const std::string data = (*folder / "webview").string();
  const std::string cache = (*folder / "webview" / "cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

}  // namespace

void setup_web_context(GtkBackend::State& state) {
  WebKitWebsiteDataManager* data = make_website_data_manager();
  state.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(state.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(state.context, "app", on_app_scheme, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  g_signal_connect(state.context, "download-started", G_CALLBACK(on_download_started), &state);

  state.settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(state.settings, TRUE);
  if (!platform::has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(state.settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Views that share a web process render without the GPU compositor. With it, a page of the
  // shared process that was shown while another of it was on screen at times stopped getting
  // rendering updates for good (no animation frame, its animations never finished); drawn in
  // the process itself, they keep coming. It also spares the process the compositor's memory.
  state.group_settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(state.group_settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(state.group_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void teardown_web_context(GtkBackend::State& state) {
  if (state.context != nullptr) {
    g_signal_handlers_disconnect_by_data(state.context, &state);
    g_object_unref(state.context);
    state.context = nullptr;
  }
  if (state.settings != nullptr) {
    g_object_unref(state.settings);
    state.settings = nullptr;
  }
  if (state.group_settings != nullptr) {
    g_object_unref(state.group_settings);
    state.group_settings = nullptr;
  }
}

// A view of the entry's group to share a web process with (the entry's view is created related
// to it), or null for a process of its own: the entry is in no group, is the first of its group,
// or does not start on the app origin.
WebKitWebView* web_process_partner(const GtkBackend::State& state, const WindowEntry& entry,
                                   std::string_view url) {
  if (entry.web_process_group.empty() || !url.starts_with("app://localhost/")) return nullptr;
  for (const auto& [label, other] : state.windows) {
    if (other.get() != &entry && other->view != nullptr &&
        other->web_process_group == entry.web_process_group)
      return other->view;
  }
  return nullptr;
}

void attach_web_view(GtkBackend::State& state, WindowEntry& entry, const WindowOptions& options,
                     const WebviewSetup& setup) {
  entry.content = webkit_user_content_manager_new();
  g_signal_connect(entry.content, "script-message-with-reply-received::bridge",
                   G_CALLBACK(on_bridge_message), &entry);
  webkit_user_content_manager_register_script_message_handler_with_reply(entry.content, "bridge",
                                                                         nullptr);
  // Only top-frame documents of the app origin and of granted remote origins get the bridge, so
  // a foreign page never holds the invoke key; the native origin check still decides each call.
  std::vector<const gchar*> allow;
  for (const auto& pattern : setup.bridge_allow_list) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(setup.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(entry.content, script);
  webkit_user_script_unref(script);

  entry.web_process_group = options.web_process_group;
  // A related view takes its partner's web context (WebKit refuses both properties at once).
  WebKitWebView* partner = web_process_partner(state, entry, setup.url);
  WebKitSettings* settings =
      entry.web_process_group.empty() ? state.settings : state.group_settings;
  entry.view = WEBKIT_WEB_VIEW(
      partner != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", partner, "user-content-manager",
                         entry.content, "settings", settings, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context, "user-content-manager",
                         entry.content, "settings", settings, nullptr));
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(entry.view, "create", G_CALLBACK(on_create), &entry);
  g_signal_connect(entry.view, "permission-request", G_CALLBACK(on_permission_request), &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
  g_signal_connect(entry.view, "load-failed", G_CALLBACK(on_load_failed), &entry);
  g_signal_connect(entry.view, "notify::uri", G_CALLBACK(on_uri_changed), &entry);
  g_signal_connect(entry.view, "button-press-event", G_CALLBACK(on_primary_button), &entry);
  g_signal_connect(entry.view, "button-release-event", G_CALLBACK(on_primary_button), &entry);
  attach_drags(entry, options.drag_drop_enabled);

  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(entry.view, &clear);
  } else if (options.background_color) {
    const Rgba& c = *options.background_color;
    GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(entry.view, &color);
  }
  // A web view asks for no size at all, and GTK then gives a window that is not resizable its
  // 200 x 200 fallback instead of the size set for it (the 88 x 88 ball would grow).
  gtk_widget_set_size_request(GTK_WIDGET(entry.view), 1, 1);
  gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
  webkit_web_view_load_uri(entry.view, setup.url.c_str());
}

void detach_web_view(WindowEntry& entry) {
  detach_drags(entry);
  if (entry.view != nullptr) g_signal_handlers_disconnect_by_data(entry.view, &entry);
  if (entry.content != nullptr) {
    g_signal_handlers_disconnect_by_data(entry.content, &entry);
    webkit_user_content_manager_unregister_script_message_handler(entry.content, "bridge");
    g_object_unref(entry.content);
    entry.content = nullptr;
  }
}

void run_script(WindowEntry& entry, std::string_view script) {
  std::string text(script);
  webkit_web_view_evaluate_javascript(entry.view, text.c_str(), static_cast<gssize>(text.size()),
                                      nullptr, nullptr, nullptr, emit_js_done, nullptr);
}

void push_event(WindowEntry& entry, const EmittedEvent& event) {
  std::string payload = event.payload_json.empty() ? std::string("null") : event.payload_json;
  run_script(entry, fmt::format("window.__bridgeEmit({}, {})", nlohmann::json(event.event).dump(),
                                payload));
}

}  // namespace diver::shell::gtk
