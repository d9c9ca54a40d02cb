/*
 * Runs a caller's function on a POSIX thread with a chosen stack size and blocks until it ends,
 * handing back creation errors as text.
 */
#include "main/startup_thread.h"

#include <pthread.h>

#include <cstring>

namespace sonvexa::main {

namespace {
void* thread_body(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}
}  // namespace

std::string run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0)
        return std::strerror(e);
    int e = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    if (e == 0)
        e = pthread_create(&thread, &attr, &thread_body, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (e != 0)
        return std::strerror(e);
    // The join keeps `body`, passed by address, valid for the thread's whole run.
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace sonvexa::main
