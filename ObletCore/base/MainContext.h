#pragma once

#include <chrono>
#include <functional>

namespace oblet {

// How core objects hand results to their owner: the owner passes a function that
// runs a task on its own loop. The app passes postToMainContext(); tests may pass
// their own.
using Post = std::function<void(std::function<void()>)>;

// Runs tasks on the default GLib main context, from any thread.
Post postToMainContext();
// Runs the task on the default GLib main context once the delay (whole milliseconds) has
// passed.
void postToMainContextAfter(std::chrono::nanoseconds delay, std::function<void()> task);

} // namespace oblet
