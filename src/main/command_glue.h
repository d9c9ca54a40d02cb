// The glue between a page request and the work of a command: reading its arguments with the
// records' readers (rejecting with the framework's texts), running the work on the blocking pool,
// and answering with the reply's JSON or the error's text.
//
// A reader is callable as reader(const nlohmann::json&) and returns a value with ok(), value() and
// error() (the reader's failure text). Work returns a value with ok(), value() and error().text()
// (an AppError), or a plain reply. A writer turns the reply into its JSON text. Threads: the
// readers run on a task thread, the work on a thread of the blocking pool, the answer on a task
// thread; arguments are moved into the work and results moved back.
#ifndef SRC_MAIN_COMMAND_GLUE_H_
#define SRC_MAIN_COMMAND_GLUE_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "main/services.h"
#include "webview/application.h"
#include "webview/invoke.h"

namespace sonvexa::main {

// Reads a required argument; on failure rejects the request and returns nothing.
template <class Reader>
auto read_required_arg(const webview::InvokeRequest& request, const std::string& key,
                       Reader&& reader)
    -> std::optional<
        std::decay_t<decltype(reader(std::declval<const nlohmann::json&>()).value())>> {
    auto arg = request.arg(key);
    if (arg.kind == webview::ArgLookup::Kind::kBytes) {
        request.responder().reject_text(webview::bytes_payload_text(request.command(), key));
        return std::nullopt;
    }
    if (arg.kind == webview::ArgLookup::Kind::kMissing) {
        request.responder().reject_text(webview::missing_key_text(request.command(), key));
        return std::nullopt;
    }
    auto read = reader(*arg.value);
    if (!read.ok()) {
        request.responder().reject_text(
            webview::invalid_arg_text(request.command(), key, read.error()));
        return std::nullopt;
    }
    return std::move(read.value());
}

// Reads an optional argument: a missing key or null gives an empty inner optional; on failure
// rejects the request and returns nothing.
template <class Reader>
auto read_optional_arg(const webview::InvokeRequest& request, const std::string& key,
                       Reader&& reader)
    -> std::optional<std::optional<
        std::decay_t<decltype(reader(std::declval<const nlohmann::json&>()).value())>>> {
    using T = std::decay_t<decltype(reader(std::declval<const nlohmann::json&>()).value())>;
    auto arg = request.arg(key);
    if (arg.kind == webview::ArgLookup::Kind::kBytes) {
        request.responder().reject_text(webview::bytes_payload_text(request.command(), key));
        return std::nullopt;
    }
    if (arg.missing_or_null())
        return std::optional<T>{};
    auto read = reader(*arg.value);
    if (!read.ok()) {
        request.responder().reject_text(
            webview::invalid_arg_text(request.command(), key, read.error()));
        return std::nullopt;
    }
    return std::optional<T>(std::move(read.value()));
}

// Runs `work` on the blocking pool and answers the request: the work's error as its text form, a
// failed task with the runtime's text, a reply through `write`.
template <class Work, class Write>
void answer_from_blocking_pool(const webview::InvokeRequest& request, Work work, Write write) {
    using Outcome = decltype(work());
    webview::Responder responder = request.responder();
    request.app().runtime().spawn_blocking<Outcome>(
        std::function<Outcome()>(std::move(work)),
        [responder, write = std::move(write)](webview::Result<Outcome> done) {
            if (!done.ok()) {
                responder.reject_text(done.error().text);
                return;
            }
            auto& outcome = done.value();
            if (!outcome.ok()) {
                responder.reject_text(outcome.error().text());
                return;
            }
            responder.resolve(write(outcome.value()));
        });
}

// A command arm that moves the request into a new task running `body` on the runtime, detached.
template <class Body>
CommandArm task_arm(Body body) {
    return [body](webview::InvokeRequest& request) {
        auto moved = std::make_shared<webview::InvokeRequest>(std::move(request));
        moved->app().runtime().spawn([body, moved]() { body(*moved); });
    };
}

}  // namespace sonvexa::main

#endif  // SRC_MAIN_COMMAND_GLUE_H_
