#pragma once

#include <functional>

namespace zubrik {

// Runs `work` on a worker thread and returns when it is done. Meanwhile the
// calling (UI) thread keeps serving events, so the window repaints and can be
// closed. User input is served too: a command that waits here from inside an
// input handler holds the input for its whole length with an InputHold
// (platform/widgets), so that no other handler runs in the middle of it.
// Without a Qt application object (or off the UI thread) the work simply
// runs on the calling thread.
void runOffUiThread(const std::function<void()>& work);

} // namespace zubrik
