#pragma once

#include "platform/Result.h"
#include "platform/SignalWatch.h"

#include <functional>
#include <memory>
#include <vector>

namespace zubrik {

// Ends the program at once when the window closes. Parts of the program that
// leave something behind (running downloads and their temporary files)
// register a cleanup here; endProgram() runs them, newest first, and then
// ends the process without unwinding, so a close in the middle of a blocking
// wait or a transfer takes effect immediately.
class AppShutdown {
public:
    using Terminate = std::function<void(int status)>;

    // `terminate` ends the process; it defaults to std::_Exit. Tests pass
    // one that records the call (and may throw to get back control).
    explicit AppShutdown(Terminate terminate = {});
    ~AppShutdown();
    AppShutdown(const AppShutdown&) = delete;
    AppShutdown& operator=(const AppShutdown&) = delete;

    void addCleanup(std::function<void()> cleanup);

    // Runs every cleanup once, then terminates with status 0. Never returns:
    // should an injected terminate return, std::_Exit(0) follows.
    [[noreturn]] void endProgram();

    // The other ways a program ends, for as long as this object lives:
    // SIGTERM, SIGHUP and SIGINT end it through endProgram(), from the event
    // loop; and an exit() that the program did not ask for (Qt's reaction to
    // a lost display connection) still runs the cleanups, keeping its status.
    // Needs a running Qt event loop for the signals. One object at a time.
    Status watchOtherEnds();

private:
    void runCleanups();
    static void runCleanupsAtExit();

    Terminate terminate_;
    std::vector<std::function<void()>> cleanups_;
    std::unique_ptr<SignalWatch> signals_;
    bool atExitArmed_ = false;
};

} // namespace zubrik
