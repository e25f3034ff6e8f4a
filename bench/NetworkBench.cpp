// Downloads over a hard network, side by side in one run, from servers this
// program starts on 127.0.0.1:
//
//  paced  nginx (Debian nginx-light) with `limit_rate 4m`, so every connection
//         gets 4 MiB/s: DownloadFile against `aria2c -x8 -s8` and `curl`.
//  flaky  a server of this program that drops every connection once it has
//         sent 8 MiB of body on it, but honours Range (and If-Range against
//         its ETag): DownloadFile and aria2c, each checked byte for byte.
//
// The references are timed with an fsync of their file, since DownloadFile
// syncs its file before it reports success. A case that fails, or a tool that
// is not installed, is reported and the run goes on; the exit status is 0
// unless the arguments are wrong.
//
//   bench_network [paced MiB, default 48] [flaky MiB, default 48] [runs, default 1]
//
// Files go to a temporary folder under $TMPDIR (default /tmp).
#include "retrieve/Module1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kDropAfter = 8 * kMiB;
constexpr const char* kPacedRate = "4m";
constexpr const char* kEtag = "\"zubrik-bench-1\"";
constexpr const char* kLastModified = "Mon, 02 Jan 2006 15:04:05 GMT";

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// A child process, ended (SIGTERM) and reaped when this goes.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { stop(); }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        return *this;
    }
    explicit operator bool() const { return pid_ > 0; }
    // Waits for the end: the exit status, or -1.
    int wait() {
        int status = 0;
        const pid_t pid = std::exchange(pid_, -1);
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// The body every server sends: pseudo-random bytes, the first one 0 like an
// MP4 box size, so it never passes for a web page.
std::string makeBody(std::size_t size) {
    std::string body(size, '\0');
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 1; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        body[i] = static_cast<char>(x >> 24);
    }
    return body;
}

bool sameBytes(const QString& path, const std::string& body) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != static_cast<qint64>(body.size()))
        return false;
    std::size_t at = 0;
    while (at < body.size()) {
        const QByteArray piece =
            file.read(static_cast<qint64>(std::min<std::size_t>(4 * kMiB, body.size() - at)));
        if (piece.isEmpty() || std::memcmp(piece.constData(), body.data() + at, piece.size()) != 0)
            return false;
        at += static_cast<std::size_t>(piece.size());
    }
    return true;
}

// Seconds an fsync of the file takes, or -1.
double fsyncSeconds(const std::string& path) {
    const double start = nowSeconds();
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        return -1;
    return nowSeconds() - start;
}

// The program's path on $PATH or in an sbin folder (nginx lives in
// /usr/sbin, which a user's $PATH may lack), or empty.
std::string findTool(const char* tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    for (std::size_t from = 0; from <= dirs.size();) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, to - from) + "/" + tool;
        if (to > from && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return {};
}

// Starts `args` with no input and its output to /dev/null (errors kept when
// `keepErrors`). `passFd`, when given, becomes the child's descriptor 3.
Child spawn(const std::vector<std::string>& args, bool keepErrors, int passFd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!keepErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (passFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? Child(pid) : Child();
}

// Runs a command to its end: its exit status, or -1.
int runToEnd(const std::vector<std::string>& args) {
    Child child = spawn(args, true);
    if (!child)
        return -1;
    return child.wait();
}

Fd listenOnLoopback(int& port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return Fd();
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 64) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Fd();
    port = ntohs(address.sin_port);
    return fd;
}

bool accepts(int port) {
    const Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool waitUntilAccepting(int port, double seconds) {
    const double until = nowSeconds() + seconds;
    while (nowSeconds() < until) {
        if (accepts(port))
            return true;
        ::usleep(20000);
    }
    return false;
}

// ---- the flaky server -------------------------------------------------------

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string headerValue(const std::string& head, const char* name) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const std::string key = std::string("\r\n") + name + ":";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos)
        return {};
    std::size_t from = at + key.size();
    const std::size_t to = head.find("\r\n", from);
    while (from < to && head[from] == ' ')
        ++from;
    return head.substr(from, to - from);
}

// One connection: requests until the client closes or the 8 MiB of body this
// connection may carry are sent, then a plain close.
void serveConnection(Fd connection, const std::string& body, std::FILE* log) {
    std::size_t budget = kDropAfter;
    std::string buffer;
    char chunk[16384];
    for (;;) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(connection.get(), chunk, sizeof chunk, 0);
            if (n <= 0 || buffer.size() > 65536)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string head = buffer.substr(0, end + 2);
        buffer.erase(0, end + 4);
        const bool isHead = head.rfind("HEAD ", 0) == 0;
        const std::string range = headerValue(head, "range");
        const std::string ifRange = headerValue(head, "if-range");

        std::size_t from = 0, to = body.size(); // [from, to)
        int status = 200;
        const bool rangeApplies =
            !range.empty() && (ifRange.empty() || ifRange == kEtag || ifRange == kLastModified);
        if (rangeApplies && range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
            const std::string bounds = range.substr(6);
            const std::size_t dash = bounds.find('-');
            char* stop = nullptr;
            if (dash != std::string::npos && dash > 0) {
                from = std::strtoull(bounds.c_str(), &stop, 10);
                if (dash + 1 < bounds.size())
                    to = std::min<std::size_t>(
                        std::strtoull(bounds.c_str() + dash + 1, &stop, 10) + 1, body.size());
                status = from < body.size() && from < to ? 206 : 416;
            }
        }
        std::fprintf(log, "%s range=[%s] if-range=[%s] -> %d\n", isHead ? "HEAD" : "GET",
                     range.c_str(), ifRange.c_str(), status);
        std::fflush(log);

        std::string reply;
        if (status == 416) {
            reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                    std::to_string(body.size()) + "\r\nContent-Length: 0\r\n\r\n";
            if (!sendAll(connection.get(), reply.data(), reply.size()))
                return;
            continue;
        }
        reply = status == 206 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        reply += "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nETag: " + std::string(kEtag) +
                 "\r\nLast-Modified: " + kLastModified +
                 "\r\nContent-Length: " + std::to_string(to - from) + "\r\n";
        if (status == 206)
            reply += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) +
                     "/" + std::to_string(body.size()) + "\r\n";
        reply += "\r\n";
        if (!sendAll(connection.get(), reply.data(), reply.size()))
            return;
        if (isHead)
            continue;
        while (from < to) {
            if (budget == 0)
                return; // the drop
            const std::size_t piece = std::min({to - from, budget, std::size_t{65536}});
            if (!sendAll(connection.get(), body.data() + from, piece))
                return;
            from += piece;
            budget -= piece;
        }
    }
}

// The flaky server's own process: this program started again with
// --serve-flaky, listening on descriptor 3. It serves until killed and logs
// one line per request.
[[noreturn]] void serveFlaky(std::size_t size, const char* logPath) {
    const std::string body = makeBody(size);
    std::FILE* log = std::fopen(logPath, "w");
    if (!log)
        std::exit(1);
    for (;;) {
        const int connection = ::accept4(3, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            std::thread(serveConnection, Fd(connection), std::cref(body), log).detach();
    }
}

Child startFlakyServer(std::size_t size, const std::string& logPath, int& port) {
    const Fd listening = listenOnLoopback(port);
    if (!listening)
        return Child();
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return Child();
    self[length] = '\0';
    return spawn({self, "--serve-flaky", std::to_string(size), logPath}, true, listening.get());
}

// ---- nginx --------------------------------------------------------------------

// nginx with a configuration and prefix of its own in `folder`, serving `body`
// as /video.mp4 at `limit_rate` per connection. Its error log is `folder`/error.log.
Child startNginx(const std::string& nginx, const QString& folder, const std::string& body,
                 int& port) {
    const std::string root = folder.toStdString();
    ::mkdir((root + "/www").c_str(), 0755);
    ::mkdir((root + "/temp").c_str(), 0755);
    {
        std::ofstream file(root + "/www/video.mp4", std::ios::binary);
        file.write(body.data(), static_cast<std::streamsize>(body.size()));
        if (!file)
            return Child();
    }
    // A port that was free a moment ago; nginx binds it itself.
    {
        const Fd probe = listenOnLoopback(port);
        if (!probe)
            return Child();
    }
    std::ofstream conf(root + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\npid " << root << "/nginx.pid;\n"
         << "error_log " << root << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  access_log " << root << "/access.log;\n"
         << "  client_body_temp_path " << root << "/temp/body;\n"
         << "  proxy_temp_path " << root << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << root << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << root << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << root << "/temp/scgi;\n"
         << "  types { video/mp4 mp4; }\n  sendfile on;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << "/www;\n"
         << "    limit_rate " << kPacedRate << ";\n  }\n}\n";
    conf.close();
    if (!conf)
        return Child();
    Child child =
        spawn({nginx, "-e", root + "/error.log", "-p", root, "-c", root + "/nginx.conf"}, true);
    if (!child || !waitUntilAccepting(port, 5))
        return Child();
    return child;
}

// ---- the contenders -------------------------------------------------------------

struct Outcome {
    bool ok = false;
    double seconds = 0;
    std::string note; // why it failed
};

// Removes the file and lets earlier writes reach the disk, so no run pays
// for the one before it.
void settle(const QString& path) {
    QFile::remove(path);
    ::sync();
}

Outcome runDownloadFile(const std::string& url, const QString& path, const std::string& body) {
    settle(path);
    const double start = nowSeconds();
    const zubrik::Result<QString> written =
        zubrik::Module1::DownloadFile(QString::fromStdString(url), path, {});
    Outcome out;
    out.seconds = nowSeconds() - start;
    if (!written) {
        const QStringList left = QDir(QFileInfo(path).path())
                                     .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        out.note = written.debugText().toStdString() + "; left on disk: " +
                   (left.isEmpty() ? "nothing" : left.join(QStringLiteral(", ")).toStdString());
        return out;
    }
    out.ok = written.value() == path && sameBytes(path, body);
    if (!out.ok)
        out.note = "the file differs from the body";
    settle(path);
    return out;
}

// A reference command that writes `path`, timed with an fsync of that file.
Outcome runReference(const std::vector<std::string>& command, const QString& path,
                     const std::string& body) {
    settle(path);
    const double start = nowSeconds();
    const int status = runToEnd(command);
    const double took = nowSeconds() - start;
    Outcome out;
    if (status != 0) {
        out.note = "exit status " + std::to_string(status);
        return out;
    }
    const double synced = fsyncSeconds(path.toStdString());
    out.seconds = took + synced;
    out.ok = synced >= 0 && sameBytes(path, body);
    if (!out.ok)
        out.note = "the file differs from the body";
    settle(path);
    return out;
}

using Command = std::vector<std::string> (*)(const std::string& url, const QString& path);

std::vector<std::string> aria2(const std::string& url, const QString& path,
                               std::vector<std::string> options) {
    const QFileInfo info(path);
    std::vector<std::string> command{"aria2c"};
    command.insert(command.end(), options.begin(), options.end());
    for (const char* quiet :
         {"--no-conf", "--quiet", "--allow-overwrite=true", "--auto-file-renaming=false", "-d"})
        command.emplace_back(quiet);
    command.insert(command.end(),
                   {info.path().toStdString(), "-o", info.fileName().toStdString(), url});
    return command;
}

// As the reference is usually written.
std::vector<std::string> aria2Plain(const std::string& url, const QString& path) {
    return aria2(url, path, {"-x8", "-s8"});
}

// Its default smallest piece (20 MiB) lets aria2c open only 2 or 3
// connections for 48 MiB; with 1 MiB pieces it uses all 8.
std::vector<std::string> aria2Split(const std::string& url, const QString& path) {
    return aria2(url, path, {"-x8", "-s8", "-k1M"});
}

std::vector<std::string> curl(const std::string& url, const QString& path) {
    return {"curl", "-s", "-o", path.toStdString(), url};
}

// DownloadFile (no command) or a reference command.
struct Contender {
    Contender(const char* name, Command command = nullptr, const char* tool = nullptr)
        : name(name), command(command), tool(tool) {}

    const char* name;
    Command command;
    const char* tool; // the program the command runs, when one is needed
    std::vector<Outcome> outcomes;
    std::size_t requests = 0; // GET requests the server saw, all runs together

    bool runs() const { return tool == nullptr || !findTool(tool).empty(); }

    Outcome run(const std::string& url, const QString& path, const std::string& body) const {
        return command ? runReference(command(url, path), path, body)
                       : runDownloadFile(url, path, body);
    }

    std::optional<double> medianSeconds() const {
        std::vector<double> times;
        for (const Outcome& o : outcomes) {
            if (!o.ok)
                return std::nullopt;
            times.push_back(o.seconds);
        }
        if (times.empty())
            return std::nullopt;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    void print(double mb) const {
        if (!runs()) {
            std::printf("  %-32s skipped: %s not found\n", name, tool);
            return;
        }
        for (const Outcome& o : outcomes) {
            if (!o.ok) {
                std::printf("  %-32s FAILED after %.2f s: %s; %zu request(s)\n", name, o.seconds,
                            o.note.c_str(), requests);
                return;
            }
        }
        const double s = *medianSeconds();
        std::printf("  %-32s %7.2f s %8.1f MB/s  byte for byte; %.1f request(s) a run\n", name, s,
                    mb / s, static_cast<double>(requests) / static_cast<double>(outcomes.size()));
    }
};

// Throughput of `ours` over that of `reference`, against `goal` when there is one.
void printRatio(const Contender& ours, const Contender& reference, std::optional<double> goal) {
    const std::string label = std::string(ours.name) + " / " + reference.name + ":";
    const auto a = ours.medianSeconds(), b = reference.medianSeconds();
    if (!a || !b) {
        std::printf("  %-48s n/a (a side failed or did not run)\n", label.c_str());
        return;
    }
    const double ratio = *b / *a;
    if (goal)
        std::printf("  %-48s %5.2f (goal >= %.1f: %s)\n", label.c_str(), ratio, *goal,
                    ratio >= *goal ? "met" : "MISSED");
    else
        std::printf("  %-48s %5.2f\n", label.c_str(), ratio);
}

std::size_t countLines(const std::string& path, const char* needle) {
    std::ifstream file(path);
    std::string line;
    std::size_t n = 0;
    while (std::getline(file, line))
        n += line.find(needle) != std::string::npos;
    return n;
}

void paced(const QString& folder, std::size_t size, int runs) {
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("== paced: nginx with limit_rate %s per connection, %zu MiB\n", kPacedRate,
                size / kMiB);
    const std::string nginx = findTool("nginx");
    if (nginx.empty()) {
        std::printf(
            "  skipped: nginx not found (Debian nginx-light; scripts/bench.sh installs it)\n");
        return;
    }
    const std::string body = makeBody(size);
    const QString serverFolder = folder + QStringLiteral("/nginx");
    QDir().mkpath(serverFolder);
    int port = 0;
    Child server = startNginx(nginx, serverFolder, body, port);
    if (!server) {
        std::printf("  skipped: nginx did not start (see %s/error.log)\n",
                    qPrintable(serverFolder));
        return;
    }
    Contender contenders[] = {
        {"DownloadFile"},
        {"aria2c -x8 -s8, fsync", aria2Plain, "aria2c"},
        {"aria2c -x8 -s8 -k1M, fsync", aria2Split, "aria2c"},
        {"curl -s -o, fsync", curl, "curl"},
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/video.mp4";
    const QString path = folder + QStringLiteral("/downloads/paced.mp4");
    const std::string accessLog = (serverFolder + QStringLiteral("/access.log")).toStdString();
    for (int run = 0; run < runs; ++run) {
        for (Contender& c : contenders) {
            if (!c.runs())
                continue;
            const std::size_t seen = countLines(accessLog, "\"GET ");
            c.outcomes.push_back(c.run(url, path, body));
            c.requests += countLines(accessLog, "\"GET ") - seen;
        }
    }
    server.stop();
    for (const Contender& c : contenders)
        c.print(mb);
    printRatio(contenders[0], contenders[1], 1.0);
    printRatio(contenders[0], contenders[2], 1.0);
    printRatio(contenders[0], contenders[3], 6.0);
}

void flaky(const QString& folder, std::size_t size, int runs) {
    const double mb = static_cast<double>(size) / 1e6;
    std::printf(
        "== flaky: every connection dropped after %zu MiB of body, Range honoured, %zu MiB\n",
        kDropAfter / kMiB, size / kMiB);
    const std::string body = makeBody(size);
    const QString path = folder + QStringLiteral("/downloads/flaky.mp4");
    Contender contenders[] = {
        {"DownloadFile"},
        {"aria2c -x8 -s8, fsync", aria2Plain, "aria2c"},
    };
    for (int run = 0; run < runs; ++run) {
        for (Contender& c : contenders) {
            if (!c.runs())
                continue;
            // A server of its own, so the request log is this contender's.
            const std::string log = (folder + QStringLiteral("/flaky-requests.log")).toStdString();
            int port = 0;
            Child server = startFlakyServer(size, log, port);
            if (!server) {
                c.outcomes.push_back({false, 0, "the flaky server did not start"});
                continue;
            }
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/video.mp4";
            c.outcomes.push_back(c.run(url, path, body));
            server.stop();
            c.requests += countLines(log, "GET ");
        }
    }
    for (const Contender& c : contenders)
        c.print(mb);
    printRatio(contenders[0], contenders[1], std::nullopt);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--serve-flaky") == 0)
        serveFlaky(std::strtoull(argv[2], nullptr, 10), argv[3]);
    const long pacedMiB = argc > 1 ? std::atol(argv[1]) : 48;
    const long flakyMiB = argc > 2 ? std::atol(argv[2]) : 48;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
    if (pacedMiB <= 0 || flakyMiB <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_network [paced MiB] [flaky MiB] [runs]\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QDir(folder.path()).mkdir(QStringLiteral("downloads"));
    std::printf("downloads into %s, %d run(s) each, side by side; references timed with an fsync\n",
                qPrintable(QDir::toNativeSeparators(folder.path())), runs);
    paced(folder.path(), static_cast<std::size_t>(pacedMiB) * kMiB, runs);
    flaky(folder.path(), static_cast<std::size_t>(flakyMiB) * kMiB, runs);
    return 0;
}
