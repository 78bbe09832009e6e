#pragma once

#include <functional>

namespace oblet {

// How core objects hand results to their owner: the owner passes a function that
// runs a task on its own loop. The app passes postToMainContext(); tests may pass
// their own.
using Post = std::function<void(std::function<void()>)>;

// Runs tasks on the default GLib main context, from any thread.
Post postToMainContext();

} // namespace oblet
