#pragma once

// Runs one GoogleTest test of this very program again in a child process,
// with a shim library preloaded that stands in for some C library calls (a
// file system without a feature, another owner): the change reaches only the
// child, and the test's own process stays as it is. The child knows it is
// the child by a variable the caller adds to its environment.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zubrik::test {

struct ChildRun {
    bool passed = false; // exited with 0 after running that one test, which passed
    std::string output;  // what it printed, for the failure message
};

// Runs this program's test `testName` ("Suite.Test") with `shim` preloaded
// and `extra` ("NAME=value") added to an environment without this
// project's variables.
inline ChildRun runInChildWithShim(const std::string& testName, const std::string& shim,
                                   const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ZUBRIK_", 0) != 0 && entry.rfind("LD_PRELOAD=", 0) != 0 &&
            entry.rfind("ASAN_OPTIONS=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("LD_PRELOAD=" + shim);
    // A sanitizer runtime would insist on being the first library loaded.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                          ":verify_asan_link_order=0");
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + testName;
    char* argv[] = {self.data(), filter.data(), nullptr};

    ChildRun run;
    std::FILE* output = std::tmpfile();
    if (output == nullptr)
        return run;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ::fileno(output), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, ::fileno(output), STDERR_FILENO);
    pid_t child = 0;
    const bool spawned =
        ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool exited = spawned && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
    std::rewind(output);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;)
        run.output.append(buffer, n);
    std::fclose(output);
    // A filter that matched nothing passes too: the one test must have run.
    run.passed = exited && run.output.find("[  PASSED  ] 1 test.") != std::string::npos;
    return run;
}

} // namespace zubrik::test
