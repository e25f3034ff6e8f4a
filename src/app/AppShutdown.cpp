#include "AppShutdown.h"

#include <cstdlib>
#include <utility>

namespace zubrik {

AppShutdown::AppShutdown(Terminate terminate) : terminate_(std::move(terminate)) {
    if (!terminate_)
        terminate_ = [](int status) { std::_Exit(status); };
}

void AppShutdown::addCleanup(std::function<void()> cleanup) {
    if (cleanup)
        cleanups_.push_back(std::move(cleanup));
}

void AppShutdown::endProgram() {
    // Taken out first so a cleanup that closes the window again cannot rerun them.
    auto cleanups = std::exchange(cleanups_, {});
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            // One failing cleanup must not keep the others or the exit from running.
        }
    }
    terminate_(0);
    std::_Exit(0);
}

} // namespace zubrik
