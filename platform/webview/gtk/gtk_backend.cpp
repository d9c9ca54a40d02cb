// The GTK/WebKitGTK back end: event loop, windows with their web views, the asset scheme, the
// command bridge, the notification-area icon and the single-instance channel.
#include "gtk_backend.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "page_bridge.h"
#include "page_recovery.h"
#include "private_folder.h"
#include "render_policy.h"
#include "webview/application.h"
#include "webview/random.h"

namespace webview::gtk {

namespace {

// Two 64-bit values as fixed-width hex give 32 characters, which fit the 40-byte buffer with their
// terminator. The zero padding keeps the length constant.
std::string fresh_token() {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx",
                  static_cast<unsigned long long>(secure_random_u64()),
                  static_cast<unsigned long long>(secure_random_u64()));
    return text;
}

// The folder of the user's data on this system ($XDG_DATA_HOME, else ~/.local/share).
std::string user_data_home() {
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification asks; it would
    // otherwise depend on the current folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : g_get_home_dir()) + "/.local/share";
}

// A window's data folder: an absolute folder of this system as it stands; a folder of the
// simulated Windows profile (the framework's default, under the local application data) keeps
// its last component as the folder's name under the user's data home.
std::string local_data_folder(const std::string& configured) {
    if (!configured.empty() && configured.front() == '/')
        return configured;
    auto cut = configured.find_last_of("\\/");
    std::string name = cut == std::string::npos ? configured : configured.substr(cut + 1);
    // An empty name, as after a trailing separator, or a dot name would point at the data home
    // itself or its parent, so a fixed name is used. The result is therefore never empty, which
    // web_context relies on.
    if (name.empty() || name == "." || name == "..")
        name = "webview";
    return user_data_home() + "/" + name;
}

// The raw path of an address of the application's origin ("/" when it has none).
std::string request_path(std::string_view uri) {
    auto start = uri.find("://");
    if (start == std::string_view::npos)
        return "/";
    auto slash = uri.find('/', start + 3);
    if (slash == std::string_view::npos)
        return "/";
    std::string_view path = uri.substr(slash);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

// Returns a new reference that the caller must drop, or nullptr for an image whose dimensions and
// byte count don't agree.
GdkPixbuf* pixbuf_of(const Image& image) {
    // The limit of 4096 per side comes before the multiplication, so the size is at most 4096 *
    // 4096 * 4 = 67108864 bytes and the casts to int below can't overflow. The exact byte count
    // keeps GdkPixbuf from reading past the data.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
        return nullptr;
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the copy, so the
    // caller's image may go at once.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

gboolean run_posted(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    // Removing the source makes GLib call free_posted, which deletes the task. The deletion must
    // stay there, because it also covers a source that is destroyed without having run.
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

// Its address is the user data of signal handlers. The map holds it through a unique_ptr, so the
// address stays the same when the map changes, and handlers must be gone before the record is.
struct GtkBackend::NativeWindow {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The page the window was built with, loaded again when its page process ends.
    std::string page_url;
    PageRecovery recovery;
};

struct GtkBackend::NativeTray {
    GtkBackend* backend = nullptr;
    std::string id;
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    bool menu_on_left_click = true;
    // Filled in create_tray and looked up in tray_item_activated, as the toolkit's signal brings
    // only the widget.
    std::map<GtkWidget*, std::string> item_ids;
};

struct GtkBackend::Connection {
    GtkBackend* backend = nullptr;
    int fd = -1;
    // The two source ids are 0 when there is no source to remove. A callback that ends its own
    // source by its return value must zero the id first, or connection_done would remove it a
    // second time.
    guint watch = 0;
    guint timeout = 0;
    HandOverReader reader;
};

namespace {

// --- the asset scheme ---------------------------------------------------------------------

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::optional<AssetResponse> asset;
    // Only GET requests for the application's own origin reach the asset lookup; a missing method
    // counts as GET. A wrong origin, an ended application and an unknown asset all end in the same
    // "not found" error.
    if (uri && origin_of(uri) == kAppOrigin && (!method || std::strcmp(method, "GET") == 0)) {
        if (auto events = backend->events())
            asset = events->serve_asset(request_path(uri));
    }
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto length = static_cast<gint64>(asset->bytes.size());
    // A copy of the asset, kept alive by the stream that reads it. Each local reference is dropped
    // as soon as the next object holds its own.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    if (asset->csp_header)
        soup_message_headers_append(headers, "Content-Security-Policy", asset->csp_header->c_str());
    // The response takes over the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// --- the web view's policies ----------------------------------------------------------------

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    // Returning TRUE says that the decision has been made here. Navigations are used or ignored by
    // origin and new windows are ignored; other kinds, such as responses, return FALSE and get
    // WebKit's default handling.
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Only the application's own page is ever shown.
            if (uri && origin_of(uri) == kAppOrigin) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

// WebKit asks for a view to hold the page's new window; with no view returned, none opens.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean refuse_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

// The page draws its own tooltips in its theme. The toolkit's tooltip for an element's title is a
// window over the view that, without a compositing manager, leaves the view unpainted where it
// stood, and it outlives clicks and resizes; so the view never shows one.
gboolean refuse_native_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
    // Returning FALSE alone would let the view's own handler run next and show the tooltip.
    // Stopping the emission keeps that handler from being called.
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

// The page process ended: the window would stay blank, so the page is loaded again (a new page
// process starts), or after too many ends in a short time the error page is shown instead.
void web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                       gpointer data) {
    auto* native = static_cast<GtkBackend::NativeWindow*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                           : "ended by the program";
    // The steady clock is used so that a change of the system time can't distort the spacing of
    // the ends that the recovery judges.
    const PageRecovery::Action action =
        native->recovery.page_process_ended(std::chrono::steady_clock::now());
    std::fputs(page_ended_log_line(why, action).c_str(), stderr);
    if (action == PageRecovery::Action::kReload) {
        webkit_web_view_load_uri(view, native->page_url.c_str());
    } else {
        // The error page is loaded under the page's own address, so the view keeps reporting that
        // address.
        webkit_web_view_load_alternate_html(view, page_error_html(native->page_url).c_str(),
                                            native->page_url.c_str(), nullptr);
    }
}

// --- the command bridge ---------------------------------------------------------------------

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// A reply channel of the page, released on the main thread whichever thread drops it last: the
// script context is the main thread's alone.
std::shared_ptr<PendingReply> hold_reply(GtkBackend* backend, WebKitScriptMessageReply* reply,
                                         JSCValue* message) {
    // Takes a reference on both the reply and its script context, as the answer may come long
    // after the signal handler has returned.
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    // The deleter runs on whichever thread drops the last copy. It releases at once on the main
    // thread and posts the release otherwise. It holds a bare backend pointer, so the backend must
    // outlive each reply.
    return std::shared_ptr<PendingReply>(pending, [backend](PendingReply* p) {
        auto release = [p]() {
            webkit_script_message_reply_unref(p->reply);
            g_object_unref(p->context);
            delete p;
        };
        if (backend->on_main_thread()) {
            release();
        } else {
            backend->post(release);  // after the loop has ended the process is going anyway
        }
    });
}

// Must run on the main thread. A failure is also sent as a normal return value: the envelope tells
// the page whether the command was resolved or rejected.
void send_reply(const std::shared_ptr<PendingReply>& pending, bool resolved,
                const std::string& json_text) {
    JSCValue* value =
        jsc_value_new_string(pending->context, reply_envelope(resolved, json_text).c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
}

// Checks a message from the page, then hands the command to the framework with a responder that
// may answer later and from any thread. TRUE tells WebKit that the reply is taken care of, on the
// error paths too, where it is sent before returning.
gboolean page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer data) {
    auto* window = static_cast<GtkBackend::NativeWindow*>(data);
    GtkBackend* backend = window->backend;
    auto pending = hold_reply(backend, reply, value);
    const char* shown = webkit_web_view_get_uri(window->view);
    // The origin is taken from the view itself and not from the message, so the decoder can
    // compare the two. A view without an address counts as "null".
    const std::string view_origin = shown ? origin_of(shown) : "null";
    // Starts out as the malformed error, so a value that is not a string falls through to the
    // refusal below.
    Result<BridgeMessage> message = Error{kMalformedRequestText};
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = decode_bridge_message(text, backend->token(), view_origin);
        g_free(text);
    }
    if (!message) {
        // The error text is dumped as JSON so that it arrives as a properly quoted string, in the
        // same form as a command's result.
        send_reply(pending, false, nlohmann::json(message.error().text).dump());
        return TRUE;
    }
    auto events = backend->events();
    if (!events) {
        send_reply(pending, false, nlohmann::json("the application has ended").dump());
        return TRUE;
    }
    Responder responder([backend, pending](bool resolved, std::string json_text) {
        // Replies go back on the main thread; after the loop has ended there is no page left.
        if (backend->on_main_thread()) {
            send_reply(pending, resolved, json_text);
            return;
        }
        backend->post([pending, resolved, text = std::move(json_text)]() {
            send_reply(pending, resolved, text);
        });
    });
    // The responder owns the pending reply from here on. The window is not touched after the call,
    // as the command may have destroyed it.
    events->page_invoke(window->label, message.value().origin, std::move(message.value().command),
                        std::move(message.value().payload), std::move(responder));
    return TRUE;
}

gboolean window_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkBackend::NativeWindow*>(data);
    // The framework decides; it destroys the window through window_op when the close stands.
    std::string label = window->label;
    if (auto events = window->backend->events())
        events->window_close_requested(label);
    // TRUE stops GTK from destroying the window by itself.
    return TRUE;
}

// --- the notification-area icon -------------------------------------------------------------

void tray_event(GtkBackend::NativeTray* tray, TrayIconEvent event) {
    if (auto events = tray->backend->events())
        events->tray_icon_event(tray->id, event);
}

MouseButton button_of(guint button) {
    switch (button) {
        case 1:
            return MouseButton::kLeft;
        case 2:
            return MouseButton::kMiddle;
        // Only correct because both callers let through buttons 1 to 3 alone.
        default:
            return MouseButton::kRight;
    }
}

gboolean tray_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* tray = static_cast<GtkBackend::NativeTray*>(data);
    if (event->button < 1 || event->button > 3)
        return TRUE;
    TrayIconEvent out;
    out.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::kDoubleClick
                                                : TrayIconEvent::Kind::kClick;
    out.button = button_of(event->button);
    out.state = ButtonState::kDown;
    // GDK reports a double click as press, release, press, double press, release. The framework
    // thus sees two clicks going down, the double click, and a click going up after each part.
    // Triple presses are dropped here.
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)
        tray_event(tray, out);
    return TRUE;
}

gboolean tray_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* tray = static_cast<GtkBackend::NativeTray*>(data);
    if (event->button < 1 || event->button > 3)
        return TRUE;
    // The right button opens the menu in any case, the left one only when the tray was set up that
    // way. The click is reported as well, after the menu has been asked to open.
    const bool shows_menu = event->button == 3 || (event->button == 1 && tray->menu_on_left_click);
    if (shows_menu && tray->menu) {
        gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(event));
    }
    tray_event(tray, {TrayIconEvent::Kind::kClick, button_of(event->button), ButtonState::kUp});
    return TRUE;
}

void tray_item_activated(GtkMenuItem* item, gpointer data) {
    auto* tray = static_cast<GtkBackend::NativeTray*>(data);
    auto it = tray->item_ids.find(GTK_WIDGET(item));
    if (it == tray->item_ids.end())
        return;
    // Copied before the call, so that the strings stay valid whatever the handler does with the
    // tray.
    std::string tray_id = tray->id, item_id = it->second;
    if (auto events = tray->backend->events())
        events->tray_menu_event(tray_id, item_id);
}

// --- the single-instance channel ------------------------------------------------------------

gboolean connection_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<GtkBackend::Connection*>(data);
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return G_SOURCE_CONTINUE;
        // The end of the stream is passed on as an empty view. The reader has to settle on that:
        // an answer of kMore would repeat the loop without end. A failed read is fed the same way,
        // but counts as refused whatever the reader says.
        auto state = connection->reader.feed(n > 0 ? std::string_view(buffer, n) : "");
        if (n < 0)
            state = HandOverReader::State::kRefused;
        if (state == HandOverReader::State::kMore)
            continue;
        GtkBackend* backend = connection->backend;
        std::optional<HandOver> received;
        if (state == HandOverReader::State::kDone) {
            received = connection->reader.result();
            // One byte tells the sender that its message arrived whole; it must go out before
            // connection_done closes the socket. MSG_NOSIGNAL keeps a sender that has already left
            // from killing this process with SIGPIPE.
            const char receipt = 1;
            (void)send(fd, &receipt, 1, MSG_NOSIGNAL);
        }
        // This source ends through the return value below, so connection_done must not remove it
        // too. That call also frees the connection, which is why the backend and the message were
        // taken out beforehand.
        connection->watch = 0;
        backend->connection_done(connection);
        if (received) {
            if (auto events = backend->events())
                events->second_instance(std::move(received->args), std::move(received->cwd));
        }
        return G_SOURCE_REMOVE;
    }
}

gboolean connection_expired(gpointer data) {
    auto* connection = static_cast<GtkBackend::Connection*>(data);
    // Zeroed because the return value ends this source. Closing the connection drops a sender that
    // has not finished in time.
    connection->timeout = 0;
    connection->backend->connection_done(connection);
    return G_SOURCE_REMOVE;
}

}  // namespace

// --- GtkBackend -----------------------------------------------------------------------------

GtkBackend::GtkBackend() : token_(fresh_token()) {}

// Defaulted here, where the nested records held through unique_ptr are complete types.
GtkBackend::~GtkBackend() = default;

// Gives an empty pointer once the framework is gone, so each caller has to test it. The returned
// copy keeps the framework alive during the call.
std::shared_ptr<BackendEvents> GtkBackend::events() {
    return events_.lock();
}

std::vector<std::string> GtkBackend::process_args() {
    return recorded_process_args();
}

std::string GtkBackend::working_directory() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? std::string(path) : std::string();
}

bool GtkBackend::on_main_thread() {
    // create_loop writes the thread id under the same lock. The mutex is not recursive, so this
    // must not be called with mu_ held. Before create_loop no thread counts as the main one.
    std::lock_guard<std::mutex> lock(mu_);
    return std::this_thread::get_id() == main_thread_;
}

Result<void> GtkBackend::create_loop(std::weak_ptr<BackendEvents> events) {
    // The notification-area icon is an X11 one: X11 (XWayland under Wayland) comes first.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr))
        return Error{"cannot open the display"};
    std::lock_guard<std::mutex> lock(mu_);
    main_thread_ = std::this_thread::get_id();
    events_ = std::move(events);
    // Tasks are accepted from here on, before the loop runs; they wait in the queue until gtk_main
    // starts.
    loop_open_ = true;
    return {};
}

bool GtkBackend::claim_single_instance(const std::string& identifier) {
    channel_ =
        std::make_unique<SingleInstanceChannel>(identifier, private_channel_folder(identifier));
    // The socket is watched only after a successful claim, and the watch needs the channel that
    // was stored just above.
    if (!channel_->claim())
        return false;
    watch_channel();
    return true;
}

void GtkBackend::watch_channel() {
    if (channel_->listen_fd() < 0)
        return;
    g_unix_fd_add(
        channel_->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* backend = static_cast<GtkBackend*>(data);
            // Accepts all waiting connections in one wake-up and stops at the first negative
            // descriptor, keeping the watch on the listening socket.
            for (;;) {
                int fd = backend->channel_->accept_connection();
                if (fd < 0)
                    return G_SOURCE_CONTINUE;
                auto connection = std::make_unique<Connection>();
                connection->backend = backend;
                connection->fd = fd;
                connection->watch =
                    g_unix_fd_add(fd, G_IO_IN, connection_readable, connection.get());
                // A sender that stays silent is dropped after five seconds by connection_expired.
                connection->timeout =
                    g_timeout_add_seconds(5, connection_expired, connection.get());
                // std::move is only a cast, and the pointer is emptied by the assignment itself,
                // so get() still yields the key. The two sources can't fire before this, as they
                // run from the same main loop.
                backend->connections_[connection.get()] = std::move(connection);
            }
        },
        this);
}

// The one place where a connection ends. It frees the record, so callers must not touch it
// afterwards; a pointer that is no longer in the map is ignored.
void GtkBackend::connection_done(Connection* connection) {
    auto it = connections_.find(connection);
    if (it == connections_.end())
        return;
    if (connection->watch)
        g_source_remove(connection->watch);
    if (connection->timeout)
        g_source_remove(connection->timeout);
    // Closed after its watch is removed, so that the loop never polls a descriptor that has been
    // closed or reused.
    close(connection->fd);
    connections_.erase(it);
}

bool GtkBackend::hand_over(const std::string& identifier, const std::vector<std::string>& args,
                           const std::string& cwd) {
    // A channel of its own for this one message: channel_ is not touched, and no GTK loop is
    // needed.
    SingleInstanceChannel channel(identifier, private_channel_folder(identifier));
    return channel.hand_over({args, cwd}, 2000);
}

int GtkBackend::run_loop() {
    // Posted rather than called, so that loop_ready runs from inside gtk_main and may already use
    // the loop, even to quit it.
    post([this]() {
        if (auto events = this->events())
            events->loop_ready();
    });
    gtk_main();
    return exit_code_;
}

// Safe to call from any thread. Returns false and drops the task when the loop is not open.
bool GtkBackend::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!loop_open_)
        return false;
    // Added with the lock held, so no task can slip in after quit has closed the loop. Default
    // priority puts tasks ahead of GTK's redraws, which would otherwise hold them up, and tasks
    // run in the order they were posted.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                    free_posted);
    return true;
}

void GtkBackend::quit(int exit_code) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The first call decides the exit code; later ones change nothing.
        if (!loop_open_)
            return;
        loop_open_ = false;
        exit_code_ = exit_code;
    }
    // Called after the lock is released, with posting already closed.
    gtk_main_quit();
}

void GtkBackend::end_process(int exit_code) {
    // _exit runs no destructors and flushes no streams, so the channel is released and the output
    // flushed by hand.
    if (channel_)
        channel_->release();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(exit_code);
}

WebKitWebContext* GtkBackend::web_context(const WindowSettings& settings) {
    // The folder is also the key of the context map. Windows with the same folder share one
    // context and its storage. Incognito windows use the empty key, which local_data_folder never
    // returns, and share a single ephemeral context.
    const std::string folder = settings.incognito
                                   ? std::string()
                                   : local_data_folder(settings.data_directory.value_or(""));
    auto found = contexts_.find(folder);
    if (found != contexts_.end())
        return found->second;
    // The profile holds the page's storage: no one but the user may read it.
    if (!folder.empty() && !make_private_folder(folder)) {
        std::fprintf(stderr, "the web view's data folder %s cannot be made private: %s\n",
                     folder.c_str(), std::strerror(errno));
    }
    WebKitWebsiteDataManager* data =
        folder.empty() ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new(
                             "base-data-directory", (folder + "/data").c_str(),
                             "base-cache-directory", (folder + "/cache").c_str(), nullptr);
    // The data manager can only be given while the context is constructed. The context then holds
    // its own reference, so the local one is dropped.
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Registered once per context, which the cache lookup above ensures. The handler gets the bare
    // backend pointer, so the backend must outlive the context.
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure makes the application's pages count as a secure context, which many web APIs require;
    // CORS-enabled lets cross-origin requests address the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    contexts_[folder] = context;
    return context;
}

Result<void> GtkBackend::create_window(const WindowSettings& settings) {
    if (windows_.count(settings.label))
        return Error{"a window labelled \"" + settings.label + "\" already exists"};
    // Created before the views because its address is handed to the signal handlers below;
    // windows_ takes ownership at the very end.
    auto native = std::make_unique<NativeWindow>();
    native->backend = this;
    native->label = settings.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler name registered here must be the detail of the signal below, or messages from
    // the page would not reach page_message.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kBridgeHandlerName, nullptr);
    g_signal_connect(
        content, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
        G_CALLBACK(page_message), native.get());
    // The script carries the session token, so it goes only into the top frame of pages matching
    // this pattern, and before any script of the page runs. The pattern has to cover kAppOrigin,
    // or the page would get no bridge.
    const char* allowed[] = {"app://localhost/*", nullptr};
    WebKitUserScript* entry = webkit_user_script_new(
        entry_script(kAppOrigin, token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, entry);
    webkit_user_script_unref(entry);

    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(web_settings, settings.javascript_enabled);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_developer_extras(web_settings, settings.devtools);
    // Without a GPU, compositing runs on a software rasteriser: the first frame takes seconds.
    static const bool gpu_compositing =
        gpu_compositing_available(kDrmDeviceFolder, std::getenv("LIBGL_ALWAYS_SOFTWARE"));
    if (!gpu_compositing) {
        webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (settings.user_agent)
        webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());

    // The context and the content manager can only be set at construction, hence g_object_new with
    // properties. The view takes its own references, so the local ones are dropped afterwards.
    native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                web_context(settings), "user-content-manager",
                                                content, "settings", web_settings, nullptr));
    g_object_unref(content);
    g_object_unref(web_settings);
    g_signal_connect(native->view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(native->view, "create", G_CALLBACK(refuse_new_window), nullptr);
    g_signal_connect(native->view, "permission-request", G_CALLBACK(deny_permission), nullptr);
    g_signal_connect(native->view, "run-file-chooser", G_CALLBACK(refuse_file_chooser), nullptr);
    g_signal_connect(native->view, "query-tooltip", G_CALLBACK(refuse_native_tooltip), nullptr);
    g_signal_connect(native->view, "web-process-terminated", G_CALLBACK(web_process_ended),
                     native.get());
    // Dropped files and text never reach the page: the shell takes every drop and does nothing.
    gtk_drag_dest_unset(GTK_WIDGET(native->view));

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    native->window = GTK_WIDGET(window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(settings.width),
                                static_cast<int>(settings.height));
    GdkGeometry geometry{};
    int hints = 0;
    // A side that is not given gets a neutral value, 0 for the minimum and 32767 for the maximum,
    // because each hint covers both sides. A minimum width of 400 alone gives 400 by 0.
    if (settings.min_width || settings.min_height) {
        geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
        geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (settings.max_width || settings.max_height) {
        geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    // A position counts only when both coordinates are given; with just one of them, the centre
    // setting decides.
    if (settings.x && settings.y) {
        gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
    } else if (settings.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_focus_on_map(window, settings.focus);
    gtk_window_set_accept_focus(window, settings.focusable);
    gtk_window_set_keep_above(window, settings.always_on_top);
    gtk_window_set_keep_below(window, settings.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
    if (settings.visible_on_all_workspaces)
        gtk_window_stick(window);
    if (settings.maximized)
        gtk_window_maximize(window);
    if (settings.fullscreen)
        gtk_window_fullscreen(window);
    if (settings.background_color) {
        // Set on the view and on the window beneath it, so that neither shows another colour
        // before the page has painted. Channels are scaled from 0..255 to 0..1: an alpha of 128
        // becomes about 0.502.
        const auto& c = *settings.background_color;
        GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
        webkit_web_view_set_background_color(native->view, &rgba);
        char css[96];
        std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.red,
                      c.green, c.blue, c.alpha / 255.0);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(native->window),
                                       GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(native->view));
    g_signal_connect(window, "delete-event", G_CALLBACK(window_delete), native.get());
    gtk_widget_show(GTK_WIDGET(native->view));

    std::string url = settings.url;
    // Leading slashes are removed so that "index.html" and "/index.html" give the same address,
    // and an empty setting gives the origin's root. Whatever the setting holds ends up as a path
    // below the application's origin.
    while (!url.empty() && url.front() == '/')
        url.erase(0, 1);
    native->page_url = std::string(kAppOrigin) + "/" + url;
    webkit_web_view_load_uri(native->view, native->page_url.c_str());
    if (settings.visible)
        gtk_widget_show(native->window);
    // Moving the pointer leaves the record where it is, so the address given to the handlers stays
    // valid.
    windows_[settings.label] = std::move(native);
    return {};
}

Result<void> GtkBackend::window_op(const std::string& label, WindowOp op) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return Error{"window not found"};
    GtkWindow* window = GTK_WINDOW(it->second->window);
    switch (op) {
        case WindowOp::kShow:
            gtk_widget_show(GTK_WIDGET(window));
            break;
        case WindowOp::kUnminimize:
            gtk_window_deiconify(window);
            break;
        case WindowOp::kSetFocus: {
            // A request from outside any input event (the tray's opening runs on a worker, a
            // second start hands over) carries the X server's current time, which window
            // managers take as a fresh activation rather than as focus stealing.
            guint32 time = gtk_get_current_event_time();
            // NULL while the window has never been realized; then, and on a display other than
            // X11, the time stays GDK_CURRENT_TIME.
            GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
            if (time == GDK_CURRENT_TIME && native && GDK_IS_X11_WINDOW(native))
                time = gdk_x11_get_server_time(native);
            gtk_window_present_with_time(window, time);
            break;
        }
        case WindowOp::kMinimize:
            gtk_window_iconify(window);
            break;
        case WindowOp::kStartDragging: {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // The drag is started as if by button 1, from the pointer's present place in root
            // coordinates, which is what the window manager expects.
            gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
            break;
        }
        case WindowOp::kDestroy: {
            // The record goes first: the toolkit's destruction must not find it again.
            auto native = std::move(it->second);
            windows_.erase(it);
            // The delete and message handlers carry the record's address, and the record dies at
            // the end of this case, so they are disconnected before the widget is destroyed.
            g_signal_handlers_disconnect_by_data(native->window, native.get());
            g_signal_handlers_disconnect_by_data(
                webkit_web_view_get_user_content_manager(native->view), native.get());
            gtk_widget_destroy(native->window);
            break;
        }
    }
    return {};
}

// Only validates: the widgets are made in create_tray, from the items of the menu it is given.
Result<void> GtkBackend::create_menu_item(const MenuItem& item) {
    if (item.id.empty())
        return Error{"a menu item needs an id"};
    return {};
}

Result<void> GtkBackend::create_menu(const Menu& menu) {
    return {};
}

Result<std::string> GtkBackend::create_tray(const TrayIconSettings& settings) {
    auto tray = std::make_unique<NativeTray>();
    tray->backend = this;
    tray->id = "tray-" + std::to_string(++next_tray_);
    tray->menu_on_left_click = settings.menu_on_left_click;
    GdkPixbuf* pixbuf = settings.icon ? pixbuf_of(*settings.icon) : nullptr;
    // A malformed image fails here, before any widget exists, so nothing has to be undone. A
    // missing image is no error and falls back to a stock icon name.
    if (settings.icon && !pixbuf)
        return Error{"the tray icon's image is malformed"};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    tray->icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf)
                        : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (pixbuf) {
        // The application's icon is also the icon of its windows.
        gtk_window_set_default_icon(pixbuf);
        // The status icon and the default window icon hold their own references by now.
        g_object_unref(pixbuf);
    }
    if (settings.tooltip) {
        gtk_status_icon_set_tooltip_text(tray->icon, settings.tooltip->c_str());
        gtk_status_icon_set_title(tray->icon, settings.tooltip->c_str());
    }
    g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(tray_button_press), tray.get());
    g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(tray_button_release),
                     tray.get());
    gtk_status_icon_set_visible(tray->icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (settings.menu) {
        tray->menu = gtk_menu_new();
        // A menu starts with a floating reference and has no parent to take it, so the record
        // takes it over and keeps the menu alive between pop-ups.
        g_object_ref_sink(tray->menu);
        for (const auto& item : settings.menu->items) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            // Must be entered for each item, because tray_item_activated silently drops a widget
            // it can't find here.
            tray->item_ids[widget] = item.id;
            g_signal_connect(widget, "activate", G_CALLBACK(tray_item_activated), tray.get());
            gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
        }
        // For a GtkMenu this makes the items visible without opening the menu itself.
        gtk_widget_show_all(tray->menu);
    }
    std::string id = tray->id;
    trays_[id] = std::move(tray);
    return id;
}

std::shared_ptr<Backend> make_gtk_backend() {
    return std::make_shared<GtkBackend>();
}

}  // namespace webview::gtk

namespace webview {

// The page's connect-src names the framework's command channel whatever carries the bridge: this
// one posts to a script message handler, which no policy governs, and admits nothing further
// through these sources (no handler of the "ipc" scheme, and the channel's host serves nothing).
std::string command_channel_sources() {
    return std::string("ipc: ") + kCommandChannelOrigin;
}

std::shared_ptr<Backend> default_backend() {
    // Created at the first call and kept until the process ends; initialisation of a local static
    // is thread-safe. Callbacks hold bare pointers to the backend, which this lifetime supports.
    static const std::shared_ptr<Backend> backend = gtk::make_gtk_backend();
    return backend;
}

}  // namespace webview
