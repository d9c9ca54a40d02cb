// The framework core: registrations, the event loop's events, windows, tray icons, grants and the
// command bridge. Native work is done by the Backend.
#include "webview/application.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>

#include <objbase.h>
#include <shlobj.h>
#include <stringapiset.h>

#include "app_core.h"

namespace webview {

namespace detail {

namespace {

// How long an accepted exit waits for the work still running.
constexpr std::chrono::milliseconds kExitWorkBound{5000};

// Converts in two passes: the first call only measures, the second writes. The length -1 makes
// both calls include the terminating NUL, so "abc" measures 4, fills 4 bytes and is cut back to 3.
std::string utf8_of(const char16_t* w) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    // A size of 0 is a failed conversion and 1 is a lone NUL; both come back as an empty string.
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A window whose settings name no data folder keeps its web view's profile in the folder named
// after the identifier in the user's local application-data folder.
Result<void> resolve_data_directory(WindowSettings& settings, const std::string& identifier) {
    // A folder named by the settings is kept as it is; the shell is asked only when there is none.
    if (settings.data_directory)
        return {};
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(hr)) {
        // The shell's contract is that the caller frees the path even when the call fails;
        // CoTaskMemFree accepts null.
        CoTaskMemFree(path);
        // "0x", eight hex digits and the NUL take 11 of the 16 bytes.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return Error{std::string("the local application-data folder is unavailable (") + code +
                     ")"};
    }
    // The path is copied into a string of our own here, so the shell's buffer can be freed on the
    // next line.
    settings.data_directory = utf8_of(path) + "\\" + identifier;
    CoTaskMemFree(path);
    return {};
}

}  // namespace

// Calls from the main thread run in place and the others go through the backend's queue. The
// caller must not hold mu: the functions passed in take it themselves, and a waiting caller would
// block them for good.
template <class T>
Result<T> AppCore::on_main(std::function<Result<T>()> fn) {
    // Posting from the main thread and then waiting would deadlock, as the thread that should run
    // the task would be the one waiting for it.
    if (backend->on_main_thread())
        return fn();
    // std::function needs a copyable closure and std::promise can only be moved, hence the
    // shared_ptr.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    // Only the queued request owns the promise, so that a request dropped with the loop breaks it.
    if (!backend->post(
            [promise = std::move(promise), fn = std::move(fn)]() { promise->set_value(fn()); })) {
        return Error{"the event loop is not running"};
    }
    try {
        // Waits without a time limit. If the queue destroys the task unrun, its promise goes with
        // it and get() throws broken_promise, which becomes an error below.
        return future.get();
    } catch (const std::future_error&) {
        // The loop ended with the request still queued: it was never delivered.
        return Error{"the event loop is not running"};
    }
}

// Checks the label, creates the native window and then registers it. All of it runs on the main
// thread, so a build asked for by another thread cannot take the same label between the check and
// the insertion, although mu is released in between.
Result<Window> AppCore::build_window(const WindowSettings& settings) {
    auto self = shared_from_this();
    return on_main<Window>([self, settings]() -> Result<Window> {
        {
            // The lock covers the lookup only. It is not held across create_window, since a call
            // back into the core from there would try to lock mu again.
            std::lock_guard<std::mutex> lock(self->mu);
            if (self->windows.count(settings.label)) {
                return Error{"a window labelled \"" + settings.label + "\" already exists"};
            }
        }
        // The data folder is filled in on a copy; the caller's settings stay unchanged.
        WindowSettings resolved = settings;
        if (auto folder = resolve_data_directory(resolved, self->context.identifier); !folder) {
            return folder.error();
        }
        auto created = self->backend->create_window(resolved);
        if (!created)
            return created.error();
        // Registered only after the backend has succeeded, so a failed creation leaves no entry
        // and the label can be tried again. The window's record points back to the core weakly; a
        // strong pointer would form a cycle and keep the core alive.
        auto core = std::make_shared<WindowCore>(WindowCore{settings.label, self});
        std::lock_guard<std::mutex> lock(self->mu);
        self->windows[settings.label] = core;
        return Window(core);
    });
}

// Looks the label up before troubling the backend, so a Window kept after its window was destroyed
// gets "window not found".
Result<void> AppCore::window_op(const std::string& label, WindowOp op) {
    auto self = shared_from_this();
    return on_main<void>([self, label, op]() -> Result<void> {
        {
            std::lock_guard<std::mutex> lock(self->mu);
            if (!self->windows.count(label))
                return Error{"window not found"};
        }
        auto done = self->backend->window_op(label, op);
        // A destroy asked for by the program sends no close request, so handlers cannot prevent
        // it; they only get the destroyed event from window_removed.
        if (done && op == WindowOp::kDestroy)
            self->window_removed(label);
        return done;
    });
}

// Drops the window from the map, tells the handlers and, after the last window, asks whether to
// exit. An unknown label returns early, so a window removed twice is reported once.
void AppCore::window_removed(const std::string& label) {
    std::shared_ptr<WindowCore> core;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mu);
        auto it = windows.find(label);
        if (it == windows.end())
            return;
        core = it->second;
        windows.erase(it);
        // Decided under the same lock as the erase: with "main" and "log" open, removing "log"
        // gives false and removing "main" after it gives true.
        last = windows.empty();
    }
    // The handlers run without mu, so they may call back into the core. The window is already out
    // of the map, and get_window no longer finds its label.
    WindowEvent destroyed(WindowEvent::Kind::kDestroyed);
    for (auto& h : window_handlers)
        h(Window(core), destroyed);
    if (!last)
        return;
    // The last window is gone: the loop asks to end, without an exit code of the program's own.
    RunEvent request(RunEvent::Kind::kExitRequested);
    if (run_handler)
        run_handler(handle(), request);
    // A run handler that prevents the exit leaves the loop running with no windows, as a program
    // living in the tray needs.
    if (!request.exit_prevented()) {
        begin_exit();
        backend->quit(0);
    }
}

// Puts the exit to the run handler on the main thread. From another thread the request is only
// queued, so the call returns before the handler has decided.
void AppCore::request_exit(int exit_code) {
    auto self = shared_from_this();
    auto ask = [self, exit_code]() {
        RunEvent request(RunEvent::Kind::kExitRequested, exit_code);
        if (self->run_handler)
            self->run_handler(self->handle(), request);
        if (!request.exit_prevented()) {
            self->begin_exit();
            self->backend->quit(exit_code);
        }
    };
    if (backend->on_main_thread()) {
        ask();
        return;
    }
    // With no loop to take the request, the run handler is not asked: the runtime's threads are
    // joined here and the process ends with the given code.
    if (!backend->post(ask)) {
        shutdown_runtime();
        backend->end_process(exit_code);
    }
}

// App::run calls this again after the loop, which covers a loop ended without an accepted request,
// such as the failed setup step that quits directly.
void AppCore::begin_exit() {
    // Set before mu is taken, to pair with AppHandle::runtime, which creates the runtime under mu
    // and then reads the flag. Either the runtime exists by now and is cancelled below, or its
    // creator sees the flag and cancels it.
    ending = true;
    std::lock_guard<std::mutex> lock(mu);
    if (runtime)
        runtime->cancel_blocking_work();
}

// Takes the pointer under mu but waits without it: the running work may need mu to finish. Running
// out of time is only logged, so stuck work does not stop this step from returning.
void AppCore::wait_for_running_work(std::chrono::milliseconds bound) {
    Runtime* rt = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu);
        rt = runtime.get();
    }
    // The runtime lives until shutdown_runtime, which runs on this thread after the wait.
    if (rt && !rt->wait_idle(bound))
        std::fprintf(stderr, "work still running at exit after %lld ms; the exit goes on\n",
                     static_cast<long long>(bound.count()));
}

void AppCore::shutdown_runtime() {
    std::unique_ptr<Runtime> rt;
    {
        std::lock_guard<std::mutex> lock(mu);
        // The swap leaves the member null, so runtime_idle answers true during the join instead of
        // waiting for it, and a second call finds nothing to join.
        rt.swap(runtime);
    }
    rt.reset();  // joins the pools outside the lock: their work may call back into the core
}

// The start windows are built before the setup step, so setup can find them with get_window. One
// that fails is logged and the rest still go ahead.
void AppCore::loop_ready() {
    for (const auto& settings : context.windows) {
        if (!settings.create_at_start)
            continue;
        auto built = build_window(settings);
        if (!built)
            std::fprintf(stderr, "failed to create window \"%s\": %s\n", settings.label.c_str(),
                         built.error().text.c_str());
    }
    if (!setup)
        return;
    auto result = setup(handle());
    if (!result) {
        std::fprintf(stderr, "the setup step failed: %s\n", result.error().text.c_str());
        // App::run reads this after the loop and then leaves out the exit event, since the program
        // was never fully set up.
        setup_failed = true;
        backend->quit(101);
    }
}

// Asks every handler, even after one has prevented the close, and destroys the window only if none
// did.
void AppCore::window_close_requested(const std::string& label) {
    std::shared_ptr<WindowCore> core;
    {
        std::lock_guard<std::mutex> lock(mu);
        auto it = windows.find(label);
        if (it == windows.end())
            return;
        core = it->second;
    }
    WindowEvent event(WindowEvent::Kind::kCloseRequested);
    for (auto& h : window_handlers)
        h(Window(core), event);
    if (event.close_prevented())
        return;
    // The core forgets the window only if the backend destroyed it. If a handler has already
    // destroyed it through its Window, window_removed finds no entry and reports nothing twice.
    if (backend->window_op(label, WindowOp::kDestroy))
        window_removed(label);
}

namespace {

// The framework's own operations are named "<set>.<operation>" after its permission sets.
bool is_framework_operation(const std::string& command, const std::vector<std::string>& catalogue) {
    // Only the part before the first dot counts. With "window" in the catalogue, "window.minimize"
    // is a framework operation, while "greet" has no dot and "files.read" has no matching set, so
    // both go to the application.
    auto dot = command.find('.');
    if (dot == std::string::npos)
        return false;
    std::string_view set(command.data(), dot);
    for (const auto& name : catalogue) {
        if (set == name)
            return true;
    }
    return false;
}

// One capability has to satisfy everything by itself: origin, window and permission are not
// combined across capabilities. Labels and permissions are compared whole, without wildcards, and
// a capability with an empty window list grants nothing.
bool granted(const Context& context, const std::string& operation, const std::string& label,
             bool local) {
    for (const auto& cap : context.capabilities) {
        // A capability marked local serves the application's own page only; one without the mark
        // serves any origin.
        if (cap.local && !local)
            continue;
        bool window_ok = false;
        for (const auto& w : cap.windows)
            window_ok = window_ok || w == label;
        if (!window_ok)
            continue;
        for (const auto& p : cap.permissions) {
            if (p == operation)
                return true;
        }
    }
    return false;
}

}  // namespace

// Refuses everything once an exit has begun, answers framework operations here after a grant
// check, and passes the remaining commands to the application's handler with a counted responder.
void AppCore::page_invoke(const std::string& label, const std::string& origin, std::string command,
                          Payload payload, Responder responder) {
    if (ending) {
        responder.reject_text(app_ending_text());
        return;
    }
    const bool local = origin == backend->app_origin();
    if (is_framework_operation(command, context.permission_catalogue)) {
        if (!granted(context, command, label, local)) {
            responder.reject_text(local ? not_granted_text(command, label)
                                        : foreign_origin_text(command, origin));
            return;
        }
        Result<void> done;
        if (command == "window.close") {
            // The outcome is not reported: done keeps its default success, so the page gets "null"
            // even when a handler prevents the close.
            window_close_requested(label);
        } else if (command == "window.minimize") {
            done = window_op(label, WindowOp::kMinimize);
        } else if (command == "window.start_dragging") {
            done = window_op(label, WindowOp::kStartDragging);
        } else {
            done = Error{"operation \"" + command + "\" is not supported"};
        }
        if (done) {
            responder.resolve("null");
        } else {
            responder.reject_text(done.error().text);
        }
        return;
    }
    // Application commands are open to the application's own page only: a foreign origin is subject
    // to grants, and no grant names them.
    if (!local || context.app_commands_have_permissions) {
        responder.reject_text(foreign_origin_text(command, origin));
        return;
    }
    // A request counts from here until it is answered, or dropped unanswered; beyond the limit
    // it is refused at once, so that a flood of requests holds no memory.
    if (pending_requests->fetch_add(1) >= kMaxPendingPageRequests) {
        pending_requests->fetch_sub(1);
        responder.reject_text(too_many_requests_text());
        return;
    }
    // The pointer is null but its deleter still runs when the last copy goes, which gives the
    // place back even if the request is dropped unanswered. The deleter holds the counter itself,
    // not the core, as a responder may outlive the core.
    std::shared_ptr<void> slot(nullptr, [count = pending_requests](void*) { count->fetch_sub(1); });
    Responder counted([responder, slot](bool resolved, std::string json_text) mutable {
        // This copy of the slot is released before the answer is sent, so it does not hold the
        // place while the page reacts.
        slot.reset();
        responder.settle(resolved, std::move(json_text));
    });
    auto app = std::make_shared<const AppHandle>(handle());
    InvokeRequest request(command, std::move(payload), counted, app, label);
    // A missing handler and one that does not know the command look the same to the page. The
    // command was copied into the request, so its name is still there for the text.
    if (!invoke || !invoke(request))
        counted.reject_text(command_not_found_text(command));
}

std::optional<AssetResponse> AppCore::serve_asset(std::string_view url_path) {
    if (!context.assets)
        return std::nullopt;
    return context.assets->serve(url_path);
}

void AppCore::tray_menu_event(const std::string& tray_id, const std::string& item_id) {
    // The handler is copied out under mu and called after the lock is released, because it may use
    // AppHandle methods that lock mu. An unknown tray id leaves it empty and the event is dropped.
    MenuHandler handler;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& t : trays) {
            if (t.id == tray_id)
                handler = t.settings.on_menu_event;
        }
    }
    if (handler)
        handler(handle(), MenuEvent{item_id});
}

void AppCore::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
    TrayIconHandler handler;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& t : trays) {
            if (t.id == tray_id)
                handler = t.settings.on_tray_icon_event;
        }
    }
    // Called outside the lock for the same reason as the menu handler.
    if (handler)
        handler(TrayIcon(tray_id, shared_from_this()), event);
}

void AppCore::second_instance(std::vector<std::string> args, std::string cwd) {
    if (second_instance_callback)
        second_instance_callback(handle(), std::move(args), std::move(cwd));
}

bool AppCore::runtime_idle() {
    std::lock_guard<std::mutex> lock(mu);
    // A runtime that was never created counts as idle, and asking does not create one.
    return !runtime || runtime->idle();
}

std::size_t AppCore::runtime_blocking_busy() {
    std::lock_guard<std::mutex> lock(mu);
    return runtime ? runtime->blocking_busy() : 0;
}

}  // namespace detail

// Window

const std::string& Window::label() const {
    return core_->label;
}

namespace {
// A Window does not keep the application alive. The lock gives a strong reference for the length
// of the call, or an error once the core is gone.
Result<void> op(const std::shared_ptr<detail::WindowCore>& core, WindowOp what) {
    auto app = core->app.lock();
    if (!app)
        return Error{"the application has ended"};
    return app->window_op(core->label, what);
}
}  // namespace

Result<void> Window::show() const {
    return op(core_, WindowOp::kShow);
}
Result<void> Window::unminimize() const {
    return op(core_, WindowOp::kUnminimize);
}
Result<void> Window::set_focus() const {
    return op(core_, WindowOp::kSetFocus);
}
Result<void> Window::minimize() const {
    return op(core_, WindowOp::kMinimize);
}
Result<void> Window::start_dragging() const {
    return op(core_, WindowOp::kStartDragging);
}
Result<void> Window::destroy() const {
    return op(core_, WindowOp::kDestroy);
}
AppHandle Window::app_handle() const {
    return AppHandle(core_->app.lock());
}

AppHandle TrayIcon::app_handle() const {
    return AppHandle(app_);
}

// AppHandle

const Context& AppHandle::config() const {
    return core_->context;
}

const std::optional<Image>& AppHandle::default_window_icon() const {
    return core_->context.default_window_icon;
}

std::optional<Window> AppHandle::get_window(const std::string& label) const {
    std::lock_guard<std::mutex> lock(core_->mu);
    auto it = core_->windows.find(label);
    if (it == core_->windows.end())
        return std::nullopt;
    // Shares the record in the map, so the result stays usable as an object after the window goes;
    // its operations then return errors.
    return Window(it->second);
}

Result<Window> AppHandle::build_window(const WindowSettings& settings) const {
    return core_->build_window(settings);
}

void AppHandle::exit(int exit_code) const {
    core_->request_exit(exit_code);
}

Result<MenuItem> AppHandle::create_menu_item(std::string id, std::string text, bool enabled,
                                             std::optional<std::string> accelerator) const {
    MenuItem item{std::move(id), std::move(text), enabled, std::move(accelerator)};
    auto core = core_;
    // The closure holds the core and a copy of the item, so neither depends on this call's
    // arguments while it is queued.
    return core->on_main<MenuItem>([core, item]() -> Result<MenuItem> {
        auto made = core->backend->create_menu_item(item);
        if (!made)
            return made.error();
        return item;
    });
}

Result<Menu> AppHandle::create_menu(std::vector<MenuItem> items) const {
    Menu menu{std::move(items)};
    auto core = core_;
    return core->on_main<Menu>([core, menu]() -> Result<Menu> {
        auto made = core->backend->create_menu(menu);
        if (!made)
            return made.error();
        return menu;
    });
}

Result<TrayIcon> AppHandle::build_tray_icon(TrayIconSettings settings) const {
    auto core = core_;
    return core->on_main<TrayIcon>([core, settings]() -> Result<TrayIcon> {
        auto id = core->backend->create_tray(settings);
        if (!id)
            return id.error();
        std::lock_guard<std::mutex> lock(core->mu);
        // Tray events carry only the id, so the settings are kept to find the handlers again.
        core->trays.push_back({id.value(), settings});
        return TrayIcon(id.value(), core);
    });
}

// Creates the runtime on first use. The reference is used after mu is released and is valid until
// shutdown_runtime destroys the runtime.
Runtime& AppHandle::runtime() const {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (!core_->runtime) {
        core_->runtime = std::make_unique<Runtime>();
        // A runtime first asked for during an exit starts with its blocking work cancelled, as
        // begin_exit found none to cancel.
        if (core_->ending)
            core_->runtime->cancel_blocking_work();
    }
    return *core_->runtime;
}

// App and Builder

AppHandle App::handle() const {
    return AppHandle(core_);
}

void App::run(RunEventHandler on_run_event) {
    // Stored before the loop starts, because the loop's events read it without a lock.
    core_->run_handler = std::move(on_run_event);
    int code = core_->backend->run_loop();
    // The page's commands end before the exit event: none is taken any more, the queued ones are
    // refused, and the running ones get a bounded time to finish, so that nothing they do comes
    // after the program's own clean-up.
    core_->begin_exit();
    core_->wait_for_running_work(detail::kExitWorkBound);
    if (!core_->setup_failed) {
        RunEvent exit_event(RunEvent::Kind::kExit);
        if (core_->run_handler)
            core_->run_handler(core_->handle(), exit_event);
    }
    // Clean-up: the windows go with their web views, then the runtime's threads.
    std::vector<std::string> labels;
    {
        // The maps are emptied before the windows are destroyed. The calls below go straight to
        // the backend, so this clean-up sends no destroyed events and no further exit request.
        std::lock_guard<std::mutex> lock(core_->mu);
        for (auto& [label, w] : core_->windows)
            labels.push_back(label);
        core_->windows.clear();
        core_->trays.clear();
    }
    for (auto& label : labels)
        core_->backend->window_op(label, WindowOp::kDestroy);
    core_->shutdown_runtime();
    // The backend is needed after this App gives up its core, so a reference of its own is taken
    // first.
    auto backend = core_->backend;
    core_.reset();
    backend->end_process(code);
    std::abort();  // end_process does not return
}

// Only carries the callback; the claim itself is made in Builder::build.
Plugin single_instance(SecondInstanceCallback callback) {
    Plugin plugin;
    plugin.name = "single-instance";
    plugin.second_instance = std::move(callback);
    return plugin;
}

Builder::Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_handlers_.push_back(std::move(handler));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}

// Copies the registrations into a new core and creates the loop before any plugin runs. The
// backend receives the core as a weak pointer, so the two do not keep each other alive.
Result<App> Builder::build(Context context, std::shared_ptr<Backend> backend) {
    if (!backend)
        backend = default_backend();
    auto core = std::make_shared<detail::AppCore>();
    core->context = std::move(context);
    core->backend = backend;
    core->setup = setup_;
    core->window_handlers = window_handlers_;
    core->invoke = invoke_;
    auto loop = backend->create_loop(core);
    if (!loop)
        return loop.error();
    // Plugins are handled in the order they were added. An on_build step placed before the
    // single-instance plugin therefore also runs in a second process, before that process hands
    // over and ends.
    for (auto& plugin : plugins_) {
        if (plugin.second_instance) {
            const auto& id = core->context.identifier;
            if (!backend->claim_single_instance(id)) {
                // Another instance runs: hand over and end, whether or not the hand-over was
                // delivered.
                backend->hand_over(id, backend->process_args(), backend->working_directory());
                backend->end_process(0);
            }
            core->second_instance_callback = plugin.second_instance;
        }
        if (plugin.on_build)
            plugin.on_build(core->handle());
    }
    return App(core);
}

std::vector<std::string> process_args() {
    // Asks the default backend, even when the application was built with another one.
    return default_backend()->process_args();
}

namespace {
std::mutex g_args_mu;
// Separate from the backend's arguments: process_args does not read it, and it is empty until
// set_process_args is called.
std::vector<std::string> g_args;  // guarded by g_args_mu
}  // namespace

void set_process_args(std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(g_args_mu);
    g_args = std::move(args);
}

std::vector<std::string> recorded_process_args() {
    std::lock_guard<std::mutex> lock(g_args_mu);
    return g_args;
}

}  // namespace webview
