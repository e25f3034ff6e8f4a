#pragma once

#include "platform/Result.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <functional>
#include <memory>

namespace zubrik {

// Turns the signals that ask the program to end (SIGTERM from a logout or
// kill, SIGHUP, SIGINT) into a call on the thread that installed the watch,
// from its event loop, so the program can end as its close box ends it. The
// signal handler only writes the signal's number into a pipe; everything
// else runs outside it. While the watch lives SIGXFSZ is ignored too, so a
// file-size limit fails the write that hit it (EFBIG) instead of killing the
// process. One watch at a time; destroying it restores what was there.
class SignalWatch {
public:
    using Handler = std::function<void(int signal)>;

    static Result<std::unique_ptr<SignalWatch>> install(Handler onSignal);

    // Only install() can make one.
    class Key {
        friend class SignalWatch;
        Key() = default;
    };
    SignalWatch(Key, int readFd, int writeFd, Handler onSignal);
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    ~SignalWatch();

    static constexpr std::array<int, 3> kEndSignals{SIGTERM, SIGHUP, SIGINT};

private:
    void drain();

    int readFd_;
    int writeFd_;
    Handler onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, kEndSignals.size() + 1> previous_{}; // + SIGXFSZ
};

} // namespace zubrik
