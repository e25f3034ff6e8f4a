#pragma once

namespace zubrik::cli {

// What the command line's exit status tells a script.
constexpr int kExitAllDone = 0;    // every link resolved (and downloaded)
constexpr int kExitSomeFailed = 1; // at least one link failed; its line says why
constexpr int kExitUsage = 2;      // the command line itself was wrong: nothing was fetched
// Ended by a signal: 128 + its number, as a shell reports a process it killed
// (130 for SIGINT, 143 for SIGTERM).
constexpr int exitForSignal(int signal) {
    return 128 + signal;
}

} // namespace zubrik::cli
