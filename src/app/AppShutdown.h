#pragma once

#include <functional>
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

    void addCleanup(std::function<void()> cleanup);

    // Runs every cleanup once, then terminates with status 0. Never returns:
    // should an injected terminate return, std::_Exit(0) follows.
    [[noreturn]] void endProgram();

private:
    Terminate terminate_;
    std::vector<std::function<void()>> cleanups_;
};

} // namespace zubrik
