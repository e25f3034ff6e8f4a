#include "SignalWatch.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zubrik {

namespace {

// The write end of the pipe of the installed watch, -1 when none. A signal
// handler can reach nothing but process-wide state, so this is the one
// variable the watch keeps outside itself.
std::atomic<int> wakeFd{-1};

extern "C" void onEndSignal(int signal) {
    const int savedErrno = errno;
    const int fd = wakeFd.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe already holds a wake-up; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t n = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

// Caught rather than ignored: a caught signal goes back to its default in a
// program we start (the browser), an ignored one would stay ignored there.
extern "C" void onFileSizeSignal(int) {}

} // namespace

Result<std::unique_ptr<SignalWatch>> SignalWatch::install(Handler onSignal) {
    if (wakeFd.load() >= 0)
        return fail(FailureKind::Setup, QStringLiteral("signals are already being watched"));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(FailureKind::Setup, QStringLiteral("cannot make a pipe: %1").arg(qt_error_string(errno)), errno);
    return std::make_unique<SignalWatch>(Key{}, fds[0], fds[1], std::move(onSignal));
}

SignalWatch::SignalWatch(Key, int readFd, int writeFd, Handler onSignal)
    : readFd_(readFd), writeFd_(writeFd), onSignal_(std::move(onSignal)),
      notifier_(std::make_unique<QSocketNotifier>(readFd, QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    wakeFd.store(writeFd_);

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = &onEndSignal;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i)
        ::sigaction(kEndSignals[i], &action, &previous_[i]);
    action.sa_handler = &onFileSizeSignal;
    ::sigaction(SIGXFSZ, &action, &previous_.back());
}

SignalWatch::~SignalWatch() {
    for (std::size_t i = 0; i < kEndSignals.size(); ++i)
        ::sigaction(kEndSignals[i], &previous_[i], nullptr);
    ::sigaction(SIGXFSZ, &previous_.back(), nullptr);
    wakeFd.store(-1);
    notifier_.reset();
    ::close(readFd_);
    ::close(writeFd_);
}

void SignalWatch::drain() {
    unsigned char numbers[16];
    const ssize_t n = ::read(readFd_, numbers, sizeof numbers);
    if (n <= 0)
        return;
    // The handler may end the program; every signal asks for the same end.
    if (onSignal_)
        onSignal_(numbers[0]);
}

} // namespace zubrik
