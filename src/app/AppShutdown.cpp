#include "AppShutdown.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace zubrik {

namespace {
// The object whose cleanups an exit() runs. exit() calls plain functions
// only, so this is kept process-wide; null when none is armed.
std::atomic<AppShutdown*> atExitOwner{nullptr};
} // namespace

AppShutdown::AppShutdown(Terminate terminate) : terminate_(std::move(terminate)) {
    if (!terminate_)
        terminate_ = [](int status) { std::_Exit(status); };
}

AppShutdown::~AppShutdown() {
    AppShutdown* self = this;
    atExitOwner.compare_exchange_strong(self, nullptr);
}

void AppShutdown::addCleanup(std::function<void()> cleanup) {
    if (cleanup)
        cleanups_.push_back(std::move(cleanup));
}

void AppShutdown::runCleanups() {
    // Taken out first so a cleanup that closes the window again cannot rerun them.
    auto cleanups = std::exchange(cleanups_, {});
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            // One failing cleanup must not keep the others or the exit from running.
        }
    }
}

void AppShutdown::endProgram() {
    runCleanups();
    terminate_(0);
    std::_Exit(0);
}

void AppShutdown::runCleanupsAtExit() {
    if (AppShutdown* owner = atExitOwner.exchange(nullptr))
        owner->runCleanups();
}

Status AppShutdown::watchOtherEnds() {
    if (!signals_) {
        Result<std::unique_ptr<SignalWatch>> watch =
            SignalWatch::install([this](int) { endProgram(); });
        if (!watch)
            return watch.failure();
        signals_ = std::move(watch).value();
    }
    if (!atExitArmed_) {
        AppShutdown* none = nullptr;
        if (!atExitOwner.compare_exchange_strong(none, this))
            return fail(FailureKind::Setup, QStringLiteral("another shutdown already runs at exit"));
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(&AppShutdown::runCleanupsAtExit); });
        atExitArmed_ = true;
    }
    return success();
}

} // namespace zubrik
