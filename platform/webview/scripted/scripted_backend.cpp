// The scripted back end's event loop, windows, tray icons, single instance and failure injection.
#include "scripted_backend.h"

namespace sim::webview {

using ::webview::Error;
using ::webview::Result;
using ::webview::WindowOp;

namespace {
// These names end up in the log through window_op(), for example "set_focus main", so renaming one
// changes what log() returns.
const char* op_name(WindowOp op) {
    switch (op) {
        case WindowOp::kShow:
            return "show";
        case WindowOp::kUnminimize:
            return "unminimize";
        case WindowOp::kSetFocus:
            return "set_focus";
        case WindowOp::kMinimize:
            return "minimize";
        case WindowOp::kStartDragging:
            return "start_dragging";
        case WindowOp::kDestroy:
            return "destroy";
    }
    return "?";
}
}  // namespace

ScriptedBackend::ScriptedBackend(std::shared_ptr<Session::Registry> session,
                                 std::vector<std::string> args, std::string cwd)
    : session_(std::move(session)), args_(std::move(args)), cwd_(std::move(cwd)) {}

ScriptedBackend::~ScriptedBackend() = default;

// Turns the weak reference into a strong one under mu_, then lets go of the lock. Callers invoke
// the events without mu_, which is not recursive, so handlers may call back into this back end.
// Null before create_loop(), after process_ended(), or once the framework's object is gone.
std::shared_ptr<::webview::BackendEvents> ScriptedBackend::events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_.lock();
}

bool ScriptedBackend::on_main_thread() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::this_thread::get_id() == main_thread_;
}

void ScriptedBackend::set_main_thread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mu_);
    main_thread_ = id;
}

// Takes the oldest failure text queued for this operation, so each one is used once. After
// fail(op, "x", 2) the next two calls fail and the third succeeds. Locks mu_, so callers must not
// hold it.
std::optional<std::string> ScriptedBackend::take_failure(Op op) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = failures_.find(op);
    if (it == failures_.end() || it->second.empty())
        return std::nullopt;
    std::string text = std::move(it->second.front());
    it->second.pop_front();
    return text;
}

void ScriptedBackend::record(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(std::move(line));
}

Result<void> ScriptedBackend::create_loop(std::weak_ptr<::webview::BackendEvents> events) {
    if (auto f = take_failure(Op::kCreateLoop))
        return Error{*f};
    std::lock_guard<std::mutex> lock(mu_);
    // The thread that creates the loop counts as the main thread from here on, and post() never
    // holds its requests back.
    main_thread_ = std::this_thread::get_id();
    events_ = events;
    // From now on post() and deliver() accept work; it waits in the queue until run_loop() takes
    // it.
    loop_open_ = true;
    return {};
}

bool ScriptedBackend::claim_single_instance(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(session_->mu);
    auto& holder = session_->holders[identifier];
    // Holders are weak, so a claim whose back end has been destroyed counts as free. A second
    // claim by the same back end is refused like anybody else's.
    if (holder.lock())
        return false;
    holder = weak_from_this();
    // Lock order is session_->mu, then mu_. Code that holds mu_ must not take the session's lock.
    std::lock_guard<std::mutex> own(mu_);
    claimed_ = identifier;
    return true;
}

bool ScriptedBackend::hand_over(const std::string& identifier, const std::vector<std::string>& args,
                                const std::string& cwd) {
    record("hand_over");
    if (take_failure(Op::kHandOver))
        return false;
    // The strong reference keeps the other instance alive during delivery, while the session's
    // lock is released before its queue is touched.
    std::shared_ptr<ScriptedBackend> running;
    {
        std::lock_guard<std::mutex> lock(session_->mu);
        auto it = session_->holders.find(identifier);
        if (it != session_->holders.end())
            running = it->second.lock();
    }
    if (!running)
        return false;
    // True means the running instance queued the event; it handles it later on its own loop. False
    // when its loop is not open or is already quitting.
    return running->deliver(
        [args, cwd](::webview::BackendEvents& e) { e.second_instance(args, cwd); });
}

int ScriptedBackend::run_loop() {
    // Joins the end of the queue, so work accepted between create_loop() and this call runs before
    // loop_ready.
    post([this]() {
        if (auto events = this->events())
            events->loop_ready();
    });
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return quit_code_ || !queue_.empty(); });
        // Quitting goes before queued work: the task in progress finishes, but nothing after it is
        // started.
        if (quit_code_)
            break;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        // Keeps idle() false while a task runs, when the queue may already be empty. The lock is
        // released for the call so that the task can post, quit or change windows.
        executing_ = true;
        lock.unlock();
        task();
        // Destroys the task's captures while mu_ is free and executing_ is still set, so their
        // destructors may use the back end and still count as loop activity.
        task = nullptr;
        lock.lock();
        executing_ = false;
        cv_.notify_all();
    }
    // Requests still queued are never delivered.
    loop_open_ = false;
    queue_.clear();
    cv_.notify_all();
    return *quit_code_;
}

bool ScriptedBackend::post(std::function<void()> task) {
    if (take_failure(Op::kPost))
        return false;
    std::unique_lock<std::mutex> lock(mu_);
    // While requests are held, a post from another thread blocks here until hold(false) or
    // process_ended(). The main thread is exempt, since blocking it would stop the loop itself.
    if (holding_ && std::this_thread::get_id() != main_thread_) {
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !holding_; });
        --held_;
    }
    // Tested after the wait, because the loop may have closed in the meantime. True means queued,
    // not run.
    if (!loop_open_ || quit_code_)
        return false;
    queue_.push_back(std::move(task));
    cv_.notify_all();
    return true;
}

// Unlike post(), this is neither held back nor made to fail by Op::kPost, so a test can still send
// events while the program's requests are held.
bool ScriptedBackend::deliver(std::function<void(::webview::BackendEvents&)> action) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!loop_open_ || quit_code_)
        return false;
    queue_.push_back([this, action = std::move(action)]() {
        // Looked up when the task runs; if the framework's object is gone by then, the action is
        // skipped although deliver() returned true.
        if (auto events = this->events())
            action(*events);
    });
    cv_.notify_all();
    return true;
}

void ScriptedBackend::quit(int exit_code) {
    std::lock_guard<std::mutex> lock(mu_);
    // The first code wins: after quit(0) and quit(3), run_loop() returns 0 while the log shows
    // both.
    if (!quit_code_)
        quit_code_ = exit_code;
    log_.push_back("quit " + std::to_string(exit_code));
    cv_.notify_all();
}

void ScriptedBackend::end_process(int exit_code) {
    record("end_process " + std::to_string(exit_code));
    // Unwinds to the handler in Process::start, so it has to be called on the thread running the
    // simulated program.
    throw ProcessEnded{exit_code};
}

void ScriptedBackend::process_ended() {
    std::string claimed;
    {
        std::lock_guard<std::mutex> lock(mu_);
        loop_open_ = false;
        queue_.clear();
        // Frees posts blocked by hold(); they then find the loop closed and return false.
        holding_ = false;
        // The claim is moved out so that mu_ can be released before the session's lock is taken;
        // nesting them here would reverse the order used in claim_single_instance() and could
        // deadlock.
        claimed.swap(claimed_);
        events_.reset();
        cv_.notify_all();
    }
    if (claimed.empty())
        return;
    std::lock_guard<std::mutex> lock(session_->mu);
    auto it = session_->holders.find(claimed);
    // Erases the entry only while it still names this back end, so another process's claim stays.
    if (it != session_->holders.end() && it->second.lock().get() == this)
        session_->holders.erase(it);
}

Result<void> ScriptedBackend::create_window(const ::webview::WindowSettings& settings) {
    // Recorded before the failure check, so failed attempts appear in the log too.
    record("create_window " + settings.label);
    if (auto f = take_failure(Op::kCreateWindow))
        return Error{*f};
    {
        std::lock_guard<std::mutex> lock(mu_);
        WindowState& w = windows_[settings.label];
        w = WindowState{};
        w.exists = true;
        w.visible = settings.visible;
        w.focused = settings.visible && settings.focus;
        w.settings = settings;
        // Counted outside the window's state, which is reset here and erased on destroy: create,
        // destroy, create gives 2.
        w.builds = ++builds_[settings.label];
    }
    // The new web view loads its page through the asset protocol.
    std::optional<::webview::AssetResponse> page;
    // Called without mu_, since serving may call back into this back end. The default url
    // "index.html" is asked for as "/index.html".
    if (auto events = this->events())
        page = events->serve_asset("/" + settings.url);
    std::lock_guard<std::mutex> lock(mu_);
    WindowState& w = windows_[settings.label];
    w.page = std::move(page);
    w.page_loads = 1;
    return {};
}

Result<void> ScriptedBackend::window_op(const std::string& label, WindowOp op) {
    record(std::string(op_name(op)) + " " + label);
    Op fault = Op::kShow;
    switch (op) {
        case WindowOp::kShow:
            fault = Op::kShow;
            break;
        case WindowOp::kUnminimize:
            fault = Op::kUnminimize;
            break;
        case WindowOp::kSetFocus:
            fault = Op::kSetFocus;
            break;
        case WindowOp::kDestroy:
            fault = Op::kDestroy;
            break;
        default:
            fault = Op::kPost;
            break;  // minimise and drag have no failure of their own
    }
    // Minimise and drag skip the failure check, so a failure queued for Op::kPost is left for
    // post() to take.
    if (op == WindowOp::kShow || op == WindowOp::kUnminimize || op == WindowOp::kSetFocus ||
        op == WindowOp::kDestroy) {
        if (auto f = take_failure(fault))
            return Error{*f};
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.exists)
        return Error{"window not found"};
    WindowState& w = it->second;
    switch (op) {
        case WindowOp::kShow:
            w.visible = true;
            break;
        case WindowOp::kUnminimize:
            w.minimized = false;
            break;
        case WindowOp::kSetFocus:
            // Clears every window first, so that this operation leaves exactly one focused.
            for (auto& [l, other] : windows_)
                other.focused = false;
            w.focused = true;
            break;
        case WindowOp::kMinimize:
            w.minimized = true;
            w.focused = false;
            break;
        case WindowOp::kStartDragging:
            ++w.drags;
            break;
        case WindowOp::kDestroy:
            // Invalidates both it and w; nothing may use them after this.
            windows_.erase(it);
            break;
    }
    return {};
}

Result<void> ScriptedBackend::create_menu_item(const ::webview::MenuItem& item) {
    record("create_menu_item " + item.id);
    if (auto f = take_failure(Op::kCreateMenuItem))
        return Error{*f};
    // Nothing is stored: a menu becomes visible to tests only through the tray that create_tray()
    // builds with it.
    return {};
}

Result<void> ScriptedBackend::create_menu(const ::webview::Menu& menu) {
    record("create_menu");
    if (auto f = take_failure(Op::kCreateMenu))
        return Error{*f};
    return {};
}

Result<std::string> ScriptedBackend::create_tray(const ::webview::TrayIconSettings& settings) {
    record("create_tray");
    if (auto f = take_failure(Op::kCreateTray))
        return Error{*f};
    std::lock_guard<std::mutex> lock(mu_);
    TrayState t;
    t.exists = true;
    // Numbered from the trays created so far, so the first is "tray-1" and the second "tray-2".
    t.id = "tray-" + std::to_string(trays_.size() + 1);
    t.tooltip = settings.tooltip;
    if (settings.menu)
        t.menu = settings.menu->items;
    t.menu_on_left_click = settings.menu_on_left_click;
    t.icon = settings.icon;
    trays_.push_back(t);
    return t.id;
}

bool ScriptedBackend::runtime_idle() {
    auto events = this->events();
    // Without a framework object there is no runtime to wait for, which counts as idle.
    return !events || events->runtime_idle();
}

std::optional<::webview::AssetResponse> ScriptedBackend::fetch(const std::string& url_path) {
    auto events = this->events();
    if (!events)
        return std::nullopt;
    // Serves on the calling thread, without passing through the loop.
    return events->serve_asset(url_path);
}

std::size_t ScriptedBackend::runtime_blocking_busy() {
    auto events = this->events();
    return events ? events->runtime_blocking_busy() : 0;
}

bool ScriptedBackend::idle() {
    std::lock_guard<std::mutex> lock(mu_);
    // Posts blocked by hold() are not in the queue, so the loop can be idle while held() is above
    // zero.
    return queue_.empty() && !executing_;
}

void ScriptedBackend::fail(Op op, std::string text, int count) {
    std::lock_guard<std::mutex> lock(mu_);
    for (int i = 0; i < count; ++i)
        failures_[op].push_back(text);
}

void ScriptedBackend::hold(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    holding_ = on;
    cv_.notify_all();
}

int ScriptedBackend::held() const {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
}

WindowState ScriptedBackend::window(const std::string& label) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(label);
    if (it != windows_.end())
        return it->second;
    // A destroyed or unknown window yields a default state; for a destroyed one the build count is
    // kept, so tests can tell the two apart.
    WindowState gone;
    auto b = builds_.find(label);
    if (b != builds_.end())
        gone.builds = b->second;
    return gone;
}

TrayState ScriptedBackend::tray() const {
    std::lock_guard<std::mutex> lock(mu_);
    // The first tray created; later ones show only in tray_count().
    return trays_.empty() ? TrayState{} : trays_.front();
}

int ScriptedBackend::tray_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(trays_.size());
}

std::vector<std::string> ScriptedBackend::log() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

}  // namespace sim::webview
