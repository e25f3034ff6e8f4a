// Download throughput: DownloadFile against the curl command, both fetching
// the same body from the same local plain-HTTP server into a file on the same
// disk, alternated. DownloadFile syncs its file before it reports success, so
// the reference is curl followed by an fsync of its file. Also the peak memory
// of this process during our transfers. A failure is reported, and the exit
// status stays 0 unless the arguments are wrong.
//
//   bench_download [size in MiB, default 1024] [runs each, default 5]
//
// The files go to a temporary folder under $TMPDIR (default /tmp).
#include "retrieve/Module1.h"

#include <httplib.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kPatternSize = 1024 * 1024;

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// "VmHWM" or "VmRSS" of this process, in KiB.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    }
    return -1;
}

// Lets VmHWM start again from the current RSS.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The server runs in a child process of its own, so neither its memory nor
// its threads count as ours. Returns its port; the child serves until killed.
int startServer(std::size_t size, pid_t& child) {
    int ports[2];
    if (pipe(ports) != 0)
        return -1;
    child = fork();
    if (child < 0)
        return -1;
    if (child > 0) {
        close(ports[1]);
        int port = -1;
        if (read(ports[0], &port, sizeof port) != sizeof port)
            port = -1;
        close(ports[0]);
        return port;
    }
    close(ports[0]);
    // One buffer repeated over the body; its first byte is 0, like an MP4
    // box size, so the body never passes for a web page.
    auto pattern = std::make_shared<std::string>(kPatternSize, '\0');
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 1; i < kPatternSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        (*pattern)[i] = static_cast<char>(x);
    }
    httplib::Server server;
    server.Get("/video.mp4", [size, pattern](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            size, "video/mp4",
            [size, pattern](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::size_t at = offset % kPatternSize;
                const std::size_t piece = std::min(kPatternSize - at, size - offset);
                return sink.write(pattern->data() + at, piece);
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (write(ports[1], &port, sizeof port) != sizeof port)
        _exit(1);
    close(ports[1]);
    server.listen_after_bind();
    _exit(0);
}

// Seconds taken by `curl -s -o <file> <url>`, or -1 on failure.
double runCurl(const std::string& url, const std::string& file) {
    const char* argv[] = {"curl", "-s", "-o", file.c_str(), url.c_str(), nullptr};
    pid_t pid = 0;
    const double start = nowSeconds();
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = nowSeconds() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// Seconds an fsync of the file takes, or -1.
double fsyncSeconds(const std::string& file) {
    const double start = nowSeconds();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced ? nowSeconds() - start : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool hasSize(const QString& path, std::size_t size) {
    return QFileInfo(path).size() == static_cast<qint64>(size);
}

// Removes the file and lets earlier writes reach the disk before the next
// run, so no run pays for the one before it.
void settle(const QString& path) {
    QFile::remove(path);
    ::sync();
}

} // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_download [size in MiB] [runs each]\n");
        return 2;
    }
    const std::size_t size = static_cast<std::size_t>(mib) * 1024 * 1024;
    const double mb = static_cast<double>(size) / 1e6;

    pid_t server = 0;
    const int port = startServer(size, server);
    if (port <= 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/video.mp4";

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        kill(server, SIGTERM);
        return 1;
    }
    const QString ours = folder.filePath(QStringLiteral("ours.mp4"));
    const QString theirs = folder.filePath(QStringLiteral("curl.mp4"));

    // What the server alone can give: curl discarding the body.
    const double ceiling = runCurl(url, "/dev/null");

    std::vector<double> oursRates, curlRates, curlSyncedRates;
    const long baseline = statusKiB("VmRSS");
    long peak = 0;
    bool failed = ceiling < 0;
    for (int i = 0; i < runs && !failed; ++i) {
        resetPeak();
        const double start = nowSeconds();
        const zubrik::Result<QString> written =
            zubrik::Module1::DownloadFile(QString::fromStdString(url), ours, {});
        const double took = nowSeconds() - start;
        peak = std::max(peak, statusKiB("VmHWM"));
        if (!written || written.value() != ours || !hasSize(ours, size)) {
            std::fprintf(stderr, "DownloadFile failed: %s\n",
                         written ? "wrong file" : qPrintable(written.debugText()));
            failed = true;
            break;
        }
        oursRates.push_back(mb / took);
        settle(ours);

        const double curlTook = runCurl(url, theirs.toStdString());
        const double syncTook = curlTook < 0 ? -1 : fsyncSeconds(theirs.toStdString());
        if (syncTook < 0 || !hasSize(theirs, size)) {
            std::fprintf(stderr, "curl failed\n");
            failed = true;
            break;
        }
        curlRates.push_back(mb / curlTook);
        curlSyncedRates.push_back(mb / (curlTook + syncTook));
        settle(theirs);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    if (failed) {
        std::printf("download of %ld MiB: FAILED (see above); no ratio\n", mib);
        return 0;
    }

    const double mo = median(oursRates), mc = median(curlRates), ms = median(curlSyncedRates);
    std::printf("download of %ld MiB from a local HTTP server to %s, %d runs each, alternated\n",
                mib, qPrintable(QDir::toNativeSeparators(folder.path())), runs);
    std::printf("  server ceiling (curl to /dev/null): %8.0f MB/s\n", mb / ceiling);
    std::printf("  DownloadFile, median:               %8.0f MB/s\n", mo);
    std::printf("  curl -s -o <file>, median:          %8.0f MB/s\n", mc);
    std::printf("  curl -s -o <file>, then fsync:      %8.0f MB/s\n", ms);
    std::printf("  memory: %.1f MiB before, %.1f MiB peak during the transfers (+%.1f MiB)\n",
                baseline / 1024.0, peak / 1024.0, (peak - baseline) / 1024.0);
    std::printf("ratio DownloadFile/(curl then fsync): %.2f (goal >= 0.95: %s); "
                "peak memory %.1f MiB (goal < 64 MiB: %s)\n",
                mo / ms, mo / ms >= 0.95 ? "met" : "MISSED", peak / 1024.0,
                peak < 64 * 1024 ? "met" : "MISSED");
    return 0;
}
