// Start-up time: from spawn to the first window shown, for the program and
// for a bare Qt window built with the same flags (and one with a line of
// text, and one with plain Qt controls like the program's), alternated; on
// the offscreen platform and, where Xvfb is installed, on a private X server.
// Each run is split where the application object exists: before it, loading
// the libraries and building QApplication; after it, building the window,
// its skin, and showing it.
#include <fcntl.h>
#include <signal.h>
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

struct Run {
    double toApp = -1;   // ms from spawn to the application object
    double toShown = -1; // ms from spawn to the window shown
};

// Runs `program` with the probe on `platform` (and `display`, for xcb).
Run measure(const char* program, const std::string& platform, const std::string& display) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
            std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=" + platform);
    if (!display.empty())
        env.emplace_back("DISPLAY=" + display);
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
        return {};
    }
    std::string out;
    char buf[512];
    ssize_t n = 0;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto app = out.find("APP ");
    const auto shown = out.find("SHOWN ");
    if (app == std::string::npos || shown == std::string::npos)
        return {};
    return {static_cast<double>(std::atoll(out.c_str() + app + 4) - start) / 1e6,
            static_cast<double>(std::atoll(out.c_str() + shown + 6) - start) / 1e6};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Medians {
    double toApp = 0, toShown = 0;
};

// A private Xvfb on a free display, for as long as this lives.
class PrivateX {
public:
    PrivateX() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0)
            posix_spawn_file_actions_adddup2(&actions, devNull, STDERR_FILENO);
        char* argv[] = {const_cast<char*>("Xvfb"),
                        const_cast<char*>("-displayfd"),
                        const_cast<char*>("1"),
                        const_cast<char*>("-screen"),
                        const_cast<char*>("0"),
                        const_cast<char*>("1280x800x24"),
                        const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"),
                        nullptr};
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (devNull >= 0)
            close(devNull);
        if (rc != 0) {
            pid_ = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~PrivateX() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

constexpr int programCount = 4;

// Measures the programs alternated `runs` times; false when a run did not
// show its window.
bool measureAll(int runs, const std::string& platform, const std::string& display,
                Medians (&result)[programCount]) {
    const char* const programs[programCount] = {BENCH_PROGRAM, BENCH_BARE, BENCH_BARE_TEXT,
                                                BENCH_BARE_CONTROLS};
    std::vector<double> toApp[programCount], toShown[programCount];
    for (const char* program : programs)
        measure(program, platform, display); // warms the page cache
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < programCount; ++p) {
            const Run run = measure(programs[p], platform, display);
            if (run.toShown < 0)
                return false;
            toApp[p].push_back(run.toApp);
            toShown[p].push_back(run.toShown);
        }
    }
    for (int p = 0; p < programCount; ++p)
        result[p] = {median(toApp[p]), median(toShown[p])};
    return true;
}

void report(const char* where, int runs, const Medians (&m)[programCount]) {
    const char* const names[programCount] = {"program", "bare window", "bare window with text",
                                             "bare window, controls"};
    std::printf("\nstart-up on %s, %d runs each, medians in ms\n", where, runs);
    std::printf("  %-22s %12s %14s %10s\n", "", "to app object", "building+show", "total");
    for (int p = 0; p < programCount; ++p)
        std::printf("  %-22s %12.2f %14.2f %10.2f\n", names[p], m[p].toApp,
                    m[p].toShown - m[p].toApp, m[p].toShown);
    const Medians& program = m[0];
    const Medians& bare = m[1];
    const Medians& text = m[2];
    const Medians& controls = m[3];
    std::printf("  where the program's extra %.2f ms over the bare window go:\n",
                program.toShown - bare.toShown);
    std::printf("    loading its libraries and starting:      %+.2f ms\n",
                program.toApp - bare.toApp);
    std::printf("    fonts for any text (bare window w/ text): %+.2f ms\n",
                (text.toShown - text.toApp) - (bare.toShown - bare.toApp));
    std::printf("    its window, skin and the rest:           %+.2f ms\n",
                (program.toShown - program.toApp) - (text.toShown - text.toApp));
    // What plain Qt needs for any text, and for these controls, against the
    // textless window: the floor under the program's own ratio.
    std::printf("ratio bare with text/bare (%s): %.2f\n", where, text.toShown / bare.toShown);
    std::printf("ratio bare with controls/bare (%s): %.2f\n", where,
                controls.toShown / bare.toShown);
    std::printf("ratio program/bare with text (%s): %.2f\n", where, program.toShown / text.toShown);
    std::printf("ratio program/bare with controls (%s): %.2f\n", where,
                program.toShown / controls.toShown);
    std::printf("ratio program/bare (%s): %.2f (target <= 1.5)\n", where,
                program.toShown / bare.toShown);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    Medians offscreen[programCount];
    if (!measureAll(runs, "offscreen", {}, offscreen)) {
        std::fprintf(stderr, "a run did not show its window (offscreen)\n");
        return 1;
    }
    report("offscreen", runs, offscreen);

    const PrivateX x;
    if (x.display().empty()) {
        std::printf("\nXvfb is not installed or did not start: no X server figures\n");
        return 0;
    }
    Medians onX[programCount];
    if (!measureAll(runs, "xcb", x.display(), onX)) {
        std::fprintf(stderr, "a run did not show its window (Xvfb)\n");
        return 1;
    }
    report("Xvfb", runs, onX);
    return 0;
}
