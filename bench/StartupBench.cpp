// Start-up time: from fork to the first window shown (offscreen platform), for
// the program and for a bare Qt window built with the same flags, alternated.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Milliseconds from spawn to the probe's report, or -1.
double measure(const char* program) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    env.emplace_back(std::string("LD_PRELOAD=") + BENCH_PROBE);
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    const long long start = nowNs();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        return -1;
    }
    std::string out;
    char buf[512];
    ssize_t n = 0;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto at = out.find("SHOWN ");
    if (at == std::string::npos)
        return -1;
    const long long shown = std::atoll(out.c_str() + at + 6);
    return static_cast<double>(shown - start) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    std::vector<double> program, bare, bareText;
    measure(BENCH_PROGRAM); // warm the page cache for all three
    measure(BENCH_BARE);
    measure(BENCH_BARE_TEXT);
    for (int i = 0; i < runs; ++i) {
        const double p = measure(BENCH_PROGRAM);
        const double b = measure(BENCH_BARE);
        const double t = measure(BENCH_BARE_TEXT);
        if (p < 0 || b < 0 || t < 0) {
            std::fprintf(stderr, "a run did not show its window\n");
            return 1;
        }
        program.push_back(p);
        bare.push_back(b);
        bareText.push_back(t);
    }
    const double mp = median(program), mb = median(bare), mt = median(bareText);
    std::printf("start-up, %d runs each, median from spawn to window shown (offscreen)\n", runs);
    std::printf("  program:               %8.2f ms\n", mp);
    std::printf("  bare window:           %8.2f ms\n", mb);
    std::printf("  bare window with text: %8.2f ms\n", mt);
    std::printf("ratio program/bare with text: %.2f\n", mp / mt);
    std::printf("ratio program/bare: %.2f (target <= 1.5)\n", mp / mb);
    return 0;
}
