#pragma once

#include <functional>

namespace zubrik {

// Runs `work` on a worker thread and returns when it is done. Meanwhile the
// calling (UI) thread keeps serving paint, timer, completion and close events,
// so the window repaints and can be closed. Clicks and keys aimed at the
// program's non-modal windows are held back and re-posted once the work is
// over, so they reach their handlers after the current handler has finished:
// handlers still run one after another. Modal boxes opened meanwhile take
// input as usual. Without a Qt application object (or off the UI thread) the
// work simply runs on the calling thread.
void runOffUiThread(const std::function<void()>& work);

} // namespace zubrik
