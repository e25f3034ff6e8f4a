#include "app/AppShutdown.h"

#include <gtest/gtest.h>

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
