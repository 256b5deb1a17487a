#pragma once

// The main thread's executor. Work that must run on the main thread (model updates, render
// completions) is posted here from any thread. The application binds it to its event loop;
// without a binding, posted tasks wait in a queue until the main thread drains it, which is
// how tests drive it by hand.

#include <chrono>
#include <functional>

namespace platform::dispatch {

using Task = std::function<void()>;

class MainExecutor {
public:
    // Runs task on the main thread, later, in posting order. Safe from any thread.
    static void post(Task task);

    // Hands every later post to poster (e.g. an event loop's queued call) instead of the
    // internal queue. An empty poster returns to the internal queue. Bind before any post.
    static void bind(std::function<void(Task)> poster);

    // The calling thread becomes the main thread. The first thread that touches the
    // executor is the main thread until then.
    static void adoptCurrentThread();
    static bool isMainThread();

    // Main thread only: runs the queued tasks (and any they post) until the queue is empty.
    // Returns how many ran.
    static int drain();

    // Main thread only: runs queued tasks as they arrive until done() is true or the
    // timeout passes; returns done(). done() is looked at again after every post, including
    // posts that go to a bound poster, so a wait for work that posts its end also ends bound.
    static bool runUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
};

} // namespace platform::dispatch
