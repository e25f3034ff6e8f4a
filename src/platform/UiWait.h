#pragma once

#include <functional>

namespace zubrik {

// Runs `work` on a worker thread and returns when it is done. Meanwhile the
// calling (UI) thread keeps serving paint, timer, network-completion and close
// events, while user input (clicks, keys) is held back and delivered after
// the work, so handlers still run one after another. Without a Qt application
// object the work simply runs on the calling thread.
void runOffUiThread(const std::function<void()>& work);

} // namespace zubrik
