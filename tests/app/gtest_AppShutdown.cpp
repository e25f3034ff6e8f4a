#include "app/AppShutdown.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Thrown by the test's terminate step so endProgram() hands control back.
struct Ended {
    int status;
};

} // namespace

TEST(AppShutdown, RunsEveryCleanupNewestFirstThenEnds) {
    std::vector<std::string> log;
    zubrik::AppShutdown shutdown([&](int status) {
        log.push_back("end " + std::to_string(status));
        throw Ended{status};
    });
    shutdown.addCleanup([&] { log.push_back("first"); });
    shutdown.addCleanup({}); // an empty function is ignored
    shutdown.addCleanup([&] {
        log.push_back("failing");
        throw std::runtime_error("cleanup failed");
    });
    shutdown.addCleanup([&] { log.push_back("last"); });

    EXPECT_THROW(shutdown.endProgram(), Ended);
    EXPECT_EQ(log, (std::vector<std::string>{"last", "failing", "first", "end 0"}));

    // A second close (a cleanup may close the window again) runs them no more.
    log.clear();
    EXPECT_THROW(shutdown.endProgram(), Ended);
    EXPECT_EQ(log, (std::vector<std::string>{"end 0"}));
}

// The real terminate step ends the process at once with status 0, without
// running what normal exit would (static destructors, atexit handlers).
TEST(AppShutdown, DefaultTerminateEndsProcessImmediately) {
    EXPECT_EXIT(
        {
            std::atexit([] { std::_Exit(7); });
            zubrik::AppShutdown shutdown;
            shutdown.addCleanup([] { std::fputs("cleaned", stderr); });
            shutdown.endProgram();
        },
        ::testing::ExitedWithCode(0), "cleaned");
}

namespace {

// A Qt event loop for the death tests' child; the signal is served from it.
struct EventLoop {
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

class EndingSignal : public ::testing::TestWithParam<int> {};

} // namespace

// A logout's SIGTERM, SIGHUP and SIGINT end the program as its close box
// does: the cleanups run and the status is 0.
TEST_P(EndingSignal, RunsTheCleanupsAndEndsWithStatusZero) {
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            EventLoop loop;
            zubrik::AppShutdown shutdown;
            if (!shutdown.watchOtherEnds().ok())
                std::_Exit(9);
            shutdown.addCleanup([] { std::fputs("cleaned", stderr); });
            std::raise(signal);
            QTimer::singleShot(5000, [] { std::_Exit(8); });
            QCoreApplication::exec();
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(0), "cleaned");
}

INSTANTIATE_TEST_SUITE_P(AppShutdown, EndingSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT));

// An exit() the program did not ask for (Qt's answer to a lost display)
// still runs the cleanups and keeps its status; once the shutdown is gone,
// neither exit() nor a signal reaches it any more.
TEST(AppShutdown, UnaskedExitRunsTheCleanupsWhileWatched) {
    EXPECT_EXIT(
        {
            EventLoop loop;
            zubrik::AppShutdown shutdown;
            if (!shutdown.watchOtherEnds().ok())
                std::_Exit(9);
            shutdown.addCleanup([] { std::fputs("cleaned", stderr); });
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "cleaned");
    EXPECT_EXIT(
        {
            EventLoop loop;
            {
                zubrik::AppShutdown shutdown;
                if (!shutdown.watchOtherEnds().ok())
                    std::_Exit(9);
                shutdown.addCleanup([] { std::fputs("cleaned", stderr); });
            }
            std::fputs("gone", stderr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "^gone$");
    EXPECT_EXIT(
        {
            EventLoop loop;
            {
                zubrik::AppShutdown shutdown;
                if (!shutdown.watchOtherEnds().ok())
                    std::_Exit(9);
            }
            std::raise(SIGTERM);
            std::_Exit(7);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}
