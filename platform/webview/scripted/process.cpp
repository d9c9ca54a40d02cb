// Simulated processes and sessions of the scripted back end, and the back end the program gets.
#include <filesystem>
#include <thread>

#include "scripted_backend.h"

namespace sim::webview {

namespace {
// Set by Process::start on the simulated program's own thread while program_main runs, so that
// default_backend() called there finds that process's back end. Several simulated processes can
// therefore run side by side; a thread the program starts itself sees null here.
thread_local std::shared_ptr<ScriptedBackend> t_current;
}  // namespace

// The registry is shared with each Process's back end, which keeps it alive even if the Session is
// destroyed first.
Session::Session() : registry(std::make_shared<Registry>()) {}
Session::~Session() = default;

struct ProcessState {
    std::mutex mu;
    std::condition_variable cv;
    // Empty until the program has returned and its back end has been told; ended() and wait_exit()
    // read it as "still running".
    std::optional<int> exit_code;  // guarded by mu
    std::thread thread;
};

namespace {
std::mutex g_states_mu;
// Keyed by object address, so ~Process must erase its entry: a later Process at the same address
// would otherwise start with the old exit code.
std::map<const Process*, std::shared_ptr<ProcessState>> g_states;  // guarded by g_states_mu

// Creates the entry on first use. The shared pointer lets callers go on using the state after
// g_states_mu is released.
std::shared_ptr<ProcessState> state_of(const Process* p) {
    std::lock_guard<std::mutex> lock(g_states_mu);
    auto& s = g_states[p];
    if (!s)
        s = std::make_shared<ProcessState>();
    return s;
}
}  // namespace

Process::Process(Session& session, std::vector<std::string> args, std::string cwd)
    : backend_(
          std::make_shared<ScriptedBackend>(session.registry, std::move(args), std::move(cwd))) {
    state_of(this);
}

// Waits without a time limit for the program to return, so a test must bring it to an end first. A
// process that was never started has no joinable thread and is only erased.
Process::~Process() {
    auto state = state_of(this);
    if (state->thread.joinable())
        state->thread.join();
    std::lock_guard<std::mutex> lock(g_states_mu);
    g_states.erase(this);
}

void Process::start(std::function<int()> program_main) {
    auto state = state_of(this);
    auto backend = backend_;
    // The thread holds shared pointers to the state and the back end and does not capture the
    // Process itself.
    state->thread = std::thread([state, backend, program_main = std::move(program_main)]() {
        backend->set_main_thread(std::this_thread::get_id());
        t_current = backend;
        int code;
        try {
            // The program ends either by returning its code or through end_process(), whose
            // ProcessEnded unwinds the stack up to here and carries the code.
            code = program_main();
        } catch (const ProcessEnded& ended) {
            code = ended.exit_code;
        }
        t_current.reset();
        // Must come before the exit code is published: whoever sees the code may start another
        // process at once, which must find the single-instance claim released.
        backend->process_ended();
        std::lock_guard<std::mutex> lock(state->mu);
        state->exit_code = code;
        state->cv.notify_all();
    });
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    auto state = state_of(this);
    std::unique_lock<std::mutex> lock(state->mu);
    state->cv.wait_for(lock, timeout, [&] { return state->exit_code.has_value(); });
    return state->exit_code;
}

bool Process::ended() const {
    auto state = state_of(this);
    std::lock_guard<std::mutex> lock(state->mu);
    return state->exit_code.has_value();
}

// The condition is tested before the deadline, so it is evaluated at least once and an already
// true one succeeds even with a zero timeout. It runs on the calling thread about once per
// millisecond.
bool Process::wait_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool Process::settle(std::chrono::milliseconds timeout) {
    auto quiet = [this] {
        if (ended())
            return true;
        // Checked twice around the runtime: work moves between the loop and the pools.
        return backend_->idle() && backend_->runtime_idle() && backend_->idle();
    };
    // Two quiet passes in a row are required, as a single pass can miss work that changes place
    // between its checks. An ended process counts as quiet.
    return wait_until([&] { return quiet() && quiet(); }, timeout);
}

void Process::tray_event(::webview::TrayIconEvent event) {
    // Events go to the first tray icon created; the id is read now, on the calling thread, and is
    // empty when there is no tray.
    auto id = backend_->tray().id;
    backend_->deliver([id, event](::webview::BackendEvents& e) { e.tray_icon_event(id, event); });
}

void Process::click_tray(::webview::MouseButton button, ::webview::ButtonState state) {
    tray_event({::webview::TrayIconEvent::Kind::kClick, button, state});
}

void Process::choose_menu_item(const std::string& id) {
    auto tray = backend_->tray().id;
    backend_->deliver([tray, id](::webview::BackendEvents& e) { e.tray_menu_event(tray, id); });
}

// Only reports the request to the framework; the window stays until a destroy operation reaches
// window_op().
void Process::request_close(const std::string& label) {
    backend_->deliver([label](::webview::BackendEvents& e) { e.window_close_requested(label); });
}

std::future<InvokeOutcome> Process::invoke(const std::string& label, const std::string& command,
                                           ::webview::Payload payload,
                                           std::optional<std::string> origin) {
    auto promise = std::make_shared<std::promise<InvokeOutcome>>();
    auto future = promise->get_future();
    ::webview::Responder responder([promise](bool resolved, std::string json) {
        // The Responder lets only its first outcome through, which matters here because setting a
        // promise twice throws.
        promise->set_value(InvokeOutcome{resolved, std::move(json)});
    });
    std::string from = origin ? *origin : backend_->app_origin();
    auto backend = backend_;
    // Held behind a pointer: the delivery is copied, the payload is only moved.
    auto body = std::make_shared<::webview::Payload>(std::move(payload));
    bool delivered = backend_->deliver(
        [backend, label, from, command, body, responder](::webview::BackendEvents& e) mutable {
            // Checked on the loop when the request is delivered, not when invoke() is called, so a
            // window created or destroyed by work queued earlier is taken into account.
            if (!backend->window(label).exists) {
                responder.reject_text("no page is loaded in window \"" + label + "\"");
                return;
            }
            e.page_invoke(label, from, command, std::move(*body), responder);
        });
    // Nothing was queued because the loop is closed or quitting; rejecting here keeps the caller
    // from waiting on a future that nobody would answer.
    if (!delivered)
        responder.reject_text("the process has ended");
    return future;
}

std::optional<::webview::AssetResponse> Process::fetch(const std::string& url_path) {
    return backend_->fetch(url_path);
}

std::string Process::app_origin() const {
    return backend_->app_origin();
}
WindowState Process::window(const std::string& label) const {
    return backend_->window(label);
}
TrayState Process::tray() const {
    return backend_->tray();
}
int Process::tray_count() const {
    return backend_->tray_count();
}
std::vector<std::string> Process::log() const {
    return backend_->log();
}
void Process::fail(Op op, std::string text, int count) {
    backend_->fail(op, std::move(text), count);
}
void Process::hold_loop_requests(bool hold) {
    backend_->hold(hold);
}
int Process::held_requests() const {
    return backend_->held();
}
bool Process::loop_idle() const {
    return backend_->idle();
}
std::size_t Process::blocking_busy() const {
    return backend_->runtime_blocking_busy();
}

}  // namespace sim::webview

namespace webview {

// The scripted bridge posts through the framework's command channel.
std::string command_channel_sources() {
    return std::string("ipc: ") + kCommandChannelOrigin;
}

// The program linked with the scripted back end gets its simulated process's back end, or, run on
// its own, one standalone back end with the recorded command line.
std::shared_ptr<Backend> default_backend() {
    if (sim::webview::t_current)
        return sim::webview::t_current;
    // Built once, on the first call that finds no simulated process, and kept until the program
    // exits. Its registry is its own, so its single-instance claim never meets those of a Session.
    static auto standalone = std::make_shared<sim::webview::ScriptedBackend>(
        std::make_shared<sim::webview::Session::Registry>(), recorded_process_args(),
        std::filesystem::current_path().string());
    return standalone;
}

}  // namespace webview
