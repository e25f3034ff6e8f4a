// Downloads over a hard network, side by side in one run, from servers this
// program starts on 127.0.0.1:
//
//  paced    nginx (Debian nginx-light) configured as Debian ships it
//           (sendfile on; tcp_nopush on;) with `limit_rate 4m`: every
//           connection gets 4 MiB/s, after a first burst.
//  distant  a server of this program that paces every connection to 4 MiB/s
//           with no burst, waits 50 ms before each reply and 100 ms more for
//           a new connection, as a far-away CDN does.
//  https    the paced nginx over HTTPS with HTTP/2 (a CA of this run's own),
//           checked against a CA bundle the size of the system's, as users
//           have it: the system's bundle with the run's CA appended.
//  flaky    a server of this program that drops every connection once it has
//           sent 8 MiB of body on it, but honours Range (and If-Range against
//           its ETag).
//  slow-tail  a server of this program that paces every connection to 4 MiB/s
//           but one, the one that carries the third request for a range, to
//           0.4 MiB/s; 32 MiB.
//  lone-drop  the distant server, which drops one connection once, early:
//           the one that carries the second request for a range, after
//           512 KiB of its body, while the others deliver.
//  queue    six videos of 160 MiB from the distant server, started at once:
//           the engine the window uses (three at a time in the order
//           started, a host's 16 connections shared) against
//           `aria2c -j2 -x8 -s8 -k1M -i LIST` (the same 16 connections).
//  cli      the queue case through the program's command line: six share
//           links in a batch file, resolved over HTTPS by an nginx of this
//           run and downloaded by `zubrik --download` (as root, since the
//           program is made to trust the run's CA through the system's
//           bundle, replaced in a private mount namespace).
//
// DownloadFile runs against aria2c and curl; each file is checked byte for
// byte, and the requests and connections each server saw are printed. The
// references are timed with an fsync of their file, since DownloadFile syncs
// its file before it reports success. In slow-tail and lone-drop,
// DownloadFile also runs against the same server with no fault: what the
// fault costs is measured against that. A case that fails, or a tool that is
// not installed, is reported and the run goes on; the exit status is 0
// unless the arguments are wrong.
//
//   bench_network [paced MiB, default 48] [flaky MiB, default 48] [runs, default 1]
//                 [cases, comma-separated, default all]
//
// The distant, https and lone-drop cases use the paced size. Files go to a
// temporary folder under $TMPDIR (default /tmp).
#include "retrieve/DownloadEngine.h"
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
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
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
constexpr double kPacedBytesPerSecond = 4.0 * kMiB;
constexpr int kConnections = 8;
// The distant server: a wait before every reply, and more before the first
// reply of a new connection (its set-up).
constexpr double kReplyDelay = 0.050;
constexpr double kNewConnectionDelay = 0.100;
// slow-tail: one connection ten times slower than the others.
constexpr std::size_t kSlowTailSize = 32 * kMiB;
constexpr double kSlowBytesPerSecond = 0.4 * kMiB;
constexpr int kSlowRange = 3;
// lone-drop: one connection dropped once, early.
constexpr int kDropRange = 2;
constexpr std::size_t kLoneDropAfter = 512 * 1024;
// What a fault may cost DownloadFile at most, against the same download
// with no fault. A slow path holds back only its part's tail; a drop of
// 512 KiB on one of 8 connections costs a reconnection, which leaves
// aria2c within 1.15 x.
constexpr double kSlowTailCostGoal = 1.3;
constexpr double kLoneDropCostGoal = 1.15;
// queue: six videos started at once.
constexpr int kQueueVideos = 6;
constexpr std::size_t kQueueSize = 160 * kMiB;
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

// How one of this program's servers treats its connections. Requests for a
// range are counted from 1 over all connections, in the order they arrive.
struct Behaviour {
    std::size_t dropAfter = 0;  // bytes of body a connection may carry; 0: no limit
    double bytesPerSecond = 0;  // pace of every connection, with no burst; 0: none
    double replyDelay = 0;      // seconds before every reply
    double connectionDelay = 0; // seconds more before a connection's first reply
    // The connection that carries the slowRange-th range request (0: none)
    // is paced at slowBytesPerSecond from then on.
    int slowRange = 0;
    double slowBytesPerSecond = 0;
    // The connection that carries the dropRange-th range request (0: none)
    // is dropped after dropRangeAfter more bytes of body.
    int dropRange = 0;
    std::size_t dropRangeAfter = 0;

    // The same server with none of its faults: only its pace and delays.
    Behaviour withoutFaults() const {
        Behaviour plain;
        plain.bytesPerSecond = bytesPerSecond;
        plain.replyDelay = replyDelay;
        plain.connectionDelay = connectionDelay;
        return plain;
    }
};

void sleepUntil(double when) {
    const double left = when - nowSeconds();
    if (left > 0)
        ::usleep(static_cast<useconds_t>(left * 1e6));
}

// One connection: requests until the client closes (or the body this
// connection may carry is sent, then a plain close). Each request is logged
// as a line "<connection> GET ...".
void serveConnection(Fd connection, int number, const std::string& body, const Behaviour& how,
                     std::atomic<int>& rangesAsked, std::FILE* log) {
    std::size_t budget = how.dropAfter > 0 ? how.dropAfter : body.size() * 1000;
    double pace = how.bytesPerSecond;
    std::string buffer;
    char chunk[16384];
    bool first = true;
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
        if (!range.empty()) {
            const int nth = ++rangesAsked;
            if (nth == how.slowRange)
                pace = how.slowBytesPerSecond;
            if (nth == how.dropRange)
                budget = std::min(budget, how.dropRangeAfter);
        }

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
        std::fprintf(log, "%d %s range=[%s] if-range=[%s] -> %d\n", number, isHead ? "HEAD" : "GET",
                     range.c_str(), ifRange.c_str(), status);
        std::fflush(log);
        sleepUntil(nowSeconds() + how.replyDelay + (first ? how.connectionDelay : 0));
        first = false;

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
        const double start = nowSeconds();
        std::size_t sent = 0;
        while (from < to) {
            if (budget == 0)
                return; // the drop
            const std::size_t piece = std::min({to - from, budget, std::size_t{16384}});
            if (pace > 0) // never ahead of the pace, from the first byte on
                sleepUntil(start + static_cast<double>(sent + piece) / pace);
            if (!sendAll(connection.get(), body.data() + from, piece))
                return;
            from += piece;
            sent += piece;
            budget -= piece;
        }
    }
}

// A server's own process: this program started again with --serve, listening
// on descriptor 3. It serves until killed and logs one line per request.
[[noreturn]] void serve(std::size_t size, const Behaviour& how, const char* logPath) {
    const std::string body = makeBody(size);
    std::FILE* log = std::fopen(logPath, "w");
    if (!log)
        std::exit(1);
    // Only now may the clock start: making the body takes a while.
    std::fprintf(log, "ready\n");
    std::fflush(log);
    std::atomic<int> rangesAsked{0};
    for (int number = 0;; ++number) {
        const int connection = ::accept4(3, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            std::thread(serveConnection, Fd(connection), number, std::cref(body), how,
                        std::ref(rangesAsked), log)
                .detach();
    }
}

Child startServer(std::size_t size, const Behaviour& how, const std::string& logPath, int& port) {
    const Fd listening = listenOnLoopback(port);
    if (!listening)
        return Child();
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return Child();
    self[length] = '\0';
    Child server = spawn({self, "--serve", std::to_string(size), std::to_string(how.dropAfter),
                          std::to_string(how.bytesPerSecond), std::to_string(how.replyDelay),
                          std::to_string(how.connectionDelay), std::to_string(how.slowRange),
                          std::to_string(how.slowBytesPerSecond), std::to_string(how.dropRange),
                          std::to_string(how.dropRangeAfter), logPath},
                         true, listening.get());
    // The listening socket takes connections at once; the server answers
    // them once it says it is ready.
    for (const double until = nowSeconds() + 30; server && nowSeconds() < until; ::usleep(5000)) {
        std::ifstream log(logPath);
        std::string first;
        if (std::getline(log, first) && first == "ready")
            return server;
    }
    return Child();
}

// ---- nginx --------------------------------------------------------------------

struct Nginx {
    Child process;
    int port = 0;    // plain HTTP
    int tlsPort = 0; // HTTPS with HTTP/2, when certificates were given
    // One line per request: "<connection> "<request>" <status> <resumed>",
    // the last "r" on a connection whose TLS session was resumed.
    std::string log;
};

// A port that was free a moment ago; nginx binds it itself.
int freePort() {
    int port = 0;
    const Fd probe = listenOnLoopback(port);
    return probe ? port : 0;
}

// nginx with a configuration and prefix of its own in `folder`, set up as
// Debian ships it (sendfile, tcp_nopush), serving `body` as /video.mp4 at
// `limit_rate` per connection; over HTTPS and HTTP/2 too when `certs` holds
// server.pem and server.key, with the TLS settings of Debian's nginx.conf.
// Its error log is `folder`/error.log.
Nginx startNginx(const std::string& nginx, const QString& folder, const std::string& body,
                 const std::string& certs) {
    Nginx server;
    const std::string root = folder.toStdString();
    ::mkdir((root + "/www").c_str(), 0755);
    ::mkdir((root + "/temp").c_str(), 0755);
    {
        std::ofstream file(root + "/www/video.mp4", std::ios::binary);
        file.write(body.data(), static_cast<std::streamsize>(body.size()));
        if (!file)
            return server;
    }
    server.port = freePort();
    server.tlsPort = certs.empty() ? 0 : freePort();
    server.log = root + "/access.log";
    std::ofstream conf(root + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\npid " << root << "/nginx.pid;\n"
         << "error_log " << root << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  log_format zubrik '$connection \"$request\" $status "
            "$ssl_session_reused';\n"
         << "  access_log " << server.log << " zubrik;\n"
         << "  client_body_temp_path " << root << "/temp/body;\n"
         << "  proxy_temp_path " << root << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << root << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << root << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << root << "/temp/scgi;\n"
         << "  types { video/mp4 mp4; }\n  sendfile on;\n  tcp_nopush on;\n"
         << "  server {\n    listen 127.0.0.1:" << server.port << ";\n    root " << root
         << "/www;\n    limit_rate " << kPacedRate << ";\n  }\n";
    if (server.tlsPort != 0)
        conf << "  server {\n    listen 127.0.0.1:" << server.tlsPort
             << " ssl http2;\n"
             // Debian's own nginx.conf offers TLS 1.3 (nginx 1.22 alone stops
             // at 1.2), whose tickets let a client resume its sessions.
             << "    ssl_protocols TLSv1 TLSv1.1 TLSv1.2 TLSv1.3;\n"
             << "    ssl_prefer_server_ciphers on;\n"
             << "    ssl_certificate " << certs << "/server.pem;\n"
             << "    ssl_certificate_key " << certs << "/server.key;\n    root " << root
             << "/www;\n    limit_rate " << kPacedRate << ";\n  }\n";
    conf << "}\n";
    conf.close();
    if (!conf || server.port == 0)
        return server;
    server.process =
        spawn({nginx, "-e", root + "/error.log", "-p", root, "-c", root + "/nginx.conf"}, true);
    if (!server.process || !waitUntilAccepting(server.port, 5) ||
        (server.tlsPort != 0 && !waitUntilAccepting(server.tlsPort, 5)))
        server.process = Child();
    return server;
}

// A CA and a server certificate for 127.0.0.1 in `folder`, made by the
// build's own script; empty when that failed.
std::string makeCertificates(const QString& folder) {
    const std::string out = (folder + QStringLiteral("/certs")).toStdString();
    const int status =
        runToEnd({BENCH_CMAKE, "-DOPENSSL=openssl", "-DOUT=" + out, "-P", BENCH_MAKE_CERTS});
    return status == 0 ? out : std::string();
}

// The system's CA bundle, as Debian's ca-certificates installs it, which
// libcurl and aria2c read by default.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// A CA bundle as large as the one users verify against: the system's, with
// the run's CA (`certs`/ca.pem) appended, written to `certs`/bundle.pem.
struct Bundle {
    std::string path; // empty when it could not be written
    int certificates = 0;
    bool system = false; // false: no system bundle, the run's CA alone
};

Bundle makeBundle(const std::string& certs) {
    Bundle bundle;
    std::ifstream system(kSystemBundle, std::ios::binary);
    std::ifstream own(certs + "/ca.pem", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
    bundle.system = !text.empty();
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text.append(std::istreambuf_iterator<char>(own), std::istreambuf_iterator<char>());
    for (std::size_t at = 0;
         (at = text.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; ++at)
        ++bundle.certificates;
    const std::string path = certs + "/bundle.pem";
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (out && bundle.certificates > 0)
        bundle.path = path;
    return bundle;
}

// ---- the contenders -------------------------------------------------------------

// Where a contender downloads from.
struct Target {
    std::string url;
    std::string caFile; // empty: the system's certificates
};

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

Outcome runDownloadFile(const Target& target, const QString& path, const std::string& body) {
    settle(path);
    zubrik::DownloadOptions options;
    options.caFile = QString::fromStdString(target.caFile);
    const double start = nowSeconds();
    const zubrik::Result<QString> written =
        zubrik::Module1::DownloadFile(QString::fromStdString(target.url), path, options);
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

using Command = std::vector<std::string> (*)(const Target& target, const QString& path);

std::vector<std::string> aria2(const Target& target, const QString& path,
                               std::vector<std::string> options) {
    const QFileInfo info(path);
    std::vector<std::string> command{"aria2c"};
    command.insert(command.end(), options.begin(), options.end());
    for (const char* quiet :
         {"--no-conf", "--quiet", "--allow-overwrite=true", "--auto-file-renaming=false", "-d"})
        command.emplace_back(quiet);
    command.insert(command.end(), {info.path().toStdString(), "-o", info.fileName().toStdString()});
    if (!target.caFile.empty())
        command.push_back("--ca-certificate=" + target.caFile);
    command.push_back(target.url);
    return command;
}

// As the reference is usually written.
std::vector<std::string> aria2Plain(const Target& target, const QString& path) {
    return aria2(target, path, {"-x8", "-s8"});
}

// Its default smallest piece (20 MiB) lets aria2c open only 2 or 3
// connections for 48 MiB; with 1 MiB pieces it uses all 8.
std::vector<std::string> aria2Split(const Target& target, const QString& path) {
    return aria2(target, path, {"-x8", "-s8", "-k1M"});
}

std::vector<std::string> curl(const Target& target, const QString& path) {
    std::vector<std::string> command{"curl", "-s", "-o", path.toStdString()};
    if (!target.caFile.empty())
        command.insert(command.end(), {"--cacert", target.caFile});
    command.push_back(target.url);
    return command;
}

// What a server saw of one contender: its GET requests and the connections
// they came on.
struct Seen {
    std::size_t requests = 0;
    std::size_t connections = 0;
    std::size_t resumed = 0; // connections that resumed a TLS session
    bool tls = false;        // the log tells TLS sessions apart
};

// Reads the lines of a request log from line `from` on; each starts with the
// number of the connection the request came on. Returns the line count.
std::size_t readLog(const std::string& path, std::size_t from, Seen& seen) {
    std::ifstream file(path);
    std::string line;
    std::size_t n = 0;
    std::vector<std::string> connections;
    std::vector<std::string> resumed;
    const auto endsWith = [](const std::string& text, const char* end) {
        const std::size_t size = std::strlen(end);
        return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
    };
    while (std::getline(file, line)) {
        if (n++ < from || line.find("GET ") == std::string::npos)
            continue;
        ++seen.requests;
        const std::string connection = line.substr(0, line.find(' '));
        if (std::find(connections.begin(), connections.end(), connection) == connections.end())
            connections.push_back(connection);
        seen.tls = seen.tls || endsWith(line, " r") || endsWith(line, " .");
        if (endsWith(line, " r") &&
            std::find(resumed.begin(), resumed.end(), connection) == resumed.end())
            resumed.push_back(connection);
    }
    seen.connections += connections.size();
    seen.resumed += resumed.size();
    return n;
}

// DownloadFile (no command) or a reference command.
struct Contender {
    Contender(const char* name, Command command = nullptr, const char* tool = nullptr)
        : name(name), command(command), tool(tool) {}
    // DownloadFile against the same server with none of its faults.
    static Contender withoutFaults(const char* name) {
        Contender c(name);
        c.faultless = true;
        return c;
    }

    const char* name;
    Command command;
    const char* tool;       // the program the command runs, when one is needed
    bool faultless = false; // runs against the server with no fault
    std::vector<Outcome> outcomes;
    Seen seen; // all runs together

    bool runs() const { return tool == nullptr || !findTool(tool).empty(); }

    Outcome run(const Target& target, const QString& path, const std::string& body) const {
        return command ? runReference(command(target, path), path, body)
                       : runDownloadFile(target, path, body);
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
            std::printf("  %-30s skipped: %s not found\n", name, tool);
            return;
        }
        const double runs = static_cast<double>(outcomes.size());
        for (const Outcome& o : outcomes) {
            if (!o.ok) {
                std::printf("  %-30s FAILED after %.2f s: %s; %zu request(s)\n", name, o.seconds,
                            o.note.c_str(), seen.requests);
                return;
            }
        }
        const double s = *medianSeconds();
        std::printf("  %-30s %7.2f s %8.1f MB/s  byte for byte; %.1f request(s) on %.1f "
                    "connection(s) a run",
                    name, s, mb / s, static_cast<double>(seen.requests) / runs,
                    static_cast<double>(seen.connections) / runs);
        if (seen.tls)
            std::printf(", %.1f resuming a TLS session", static_cast<double>(seen.resumed) / runs);
        std::printf("\n");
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
        std::printf("  %-48s %5.2f (goal >= %.2f: %s)\n", label.c_str(), ratio, *goal,
                    ratio >= *goal ? "met" : "MISSED");
    else
        std::printf("  %-48s %5.2f\n", label.c_str(), ratio);
}

// Runs every contender `runs` times, alternated, against a server that logs
// its requests to `log`: `fresh(contender)` returns the target and the
// server it started for that download, if it did, or nothing when it did not
// start.
template <std::size_t N, class Fresh>
void race(Contender (&contenders)[N], const QString& path, const std::string& body, int runs,
          const std::string& log, Fresh fresh) {
    for (int run = 0; run < runs; ++run) {
        for (Contender& c : contenders) {
            if (!c.runs())
                continue;
            std::optional<std::pair<Target, Child>> server = fresh(c);
            if (!server) {
                c.outcomes.push_back({false, 0, "the server did not start"});
                continue;
            }
            Seen ignored;
            const std::size_t from = readLog(log, 0, ignored);
            c.outcomes.push_back(c.run(server->first, path, body));
            ::usleep(200'000); // a server logs a cut request once it sees the close
            server->second.stop();
            readLog(log, from, c.seen);
        }
    }
}

void paced(const QString& folder, const Nginx& nginx, const std::string& body, int runs) {
    const double mb = static_cast<double>(body.size()) / 1e6;
    std::printf("== paced: nginx as Debian ships it, limit_rate %s per connection, %zu MiB\n",
                kPacedRate, body.size() / kMiB);
    Contender contenders[] = {
        {"DownloadFile"},
        {"aria2c -x8 -s8, fsync", aria2Plain, "aria2c"},
        {"aria2c -x8 -s8 -k1M, fsync", aria2Split, "aria2c"},
        {"curl -s -o, fsync", curl, "curl"},
    };
    const Target target{"http://127.0.0.1:" + std::to_string(nginx.port) + "/video.mp4", {}};
    race(contenders, folder + QStringLiteral("/downloads/paced.mp4"), body, runs, nginx.log,
         [&](const Contender&) { return std::optional(std::pair(target, Child())); });
    for (const Contender& c : contenders)
        c.print(mb);
    printRatio(contenders[0], contenders[1], std::nullopt);
    printRatio(contenders[0], contenders[2], 1.0);
    printRatio(contenders[0], contenders[3], 6.0);
}

void https(const QString& folder, const Nginx& nginx, const std::string& certs,
           const std::string& body, int runs) {
    const double mb = static_cast<double>(body.size()) / 1e6;
    std::printf("== https: the paced nginx over HTTPS with HTTP/2, %zu MiB\n", body.size() / kMiB);
    if (nginx.tlsPort == 0) {
        std::printf("  skipped: no certificates (openssl and cmake are needed)\n");
        return;
    }
    // Every contender verifies against as many certificates as users do,
    // not the one the run made: reading and parsing them is part of what
    // each connection costs.
    const Bundle bundle = makeBundle(certs);
    if (bundle.path.empty()) {
        std::printf("  skipped: the CA bundle could not be written in %s\n", certs.c_str());
        return;
    }
    if (bundle.system)
        std::printf("  CA bundle: %s with the run's CA appended, %d certificates\n", kSystemBundle,
                    bundle.certificates);
    else
        std::printf("  CA bundle: the run's CA alone (no %s: Debian's ca-certificates is not "
                    "installed), %d certificate(s)\n",
                    kSystemBundle, bundle.certificates);
    Contender contenders[] = {
        {"DownloadFile"},
        {"aria2c -x8 -s8 -k1M, fsync", aria2Split, "aria2c"},
        {"curl -s -o (HTTP/2), fsync", curl, "curl"},
    };
    const Target target{"https://127.0.0.1:" + std::to_string(nginx.tlsPort) + "/video.mp4",
                        bundle.path};
    race(contenders, folder + QStringLiteral("/downloads/https.mp4"), body, runs, nginx.log,
         [&](const Contender&) { return std::optional(std::pair(target, Child())); });
    for (const Contender& c : contenders)
        c.print(mb);
    printRatio(contenders[0], contenders[1], 1.0);
    printRatio(contenders[0], contenders[2], std::nullopt);
}

// A case against one of this program's servers, a fresh one for every download.
template <std::size_t N>
void ownServer(const QString& folder, const char* name, const Behaviour& how,
               const std::string& body, int runs, Contender (&contenders)[N]) {
    const std::string log =
        (folder + QStringLiteral("/%1-requests.log").arg(QLatin1String(name))).toStdString();
    race(contenders, folder + QStringLiteral("/downloads/%1.mp4").arg(QLatin1String(name)), body,
         runs, log, [&](const Contender& c) -> std::optional<std::pair<Target, Child>> {
             QFile::remove(QString::fromStdString(log)); // this server's requests only
             int port = 0;
             Child server =
                 startServer(body.size(), c.faultless ? how.withoutFaults() : how, log, port);
             if (!server || !waitUntilAccepting(port, 5))
                 return std::nullopt;
             return std::pair(Target{"http://127.0.0.1:" + std::to_string(port) + "/video.mp4", {}},
                              std::move(server));
         });
    const double mb = static_cast<double>(body.size()) / 1e6;
    for (const Contender& c : contenders)
        c.print(mb);
}

// The distant server: every connection paced to 4 MiB/s with no burst, a
// delay before each reply and more before a new connection's first.
Behaviour distantServer() {
    Behaviour how;
    how.bytesPerSecond = kPacedBytesPerSecond;
    how.replyDelay = kReplyDelay;
    how.connectionDelay = kNewConnectionDelay;
    return how;
}

void distant(const QString& folder, const std::string& body, int runs) {
    std::printf("== distant: every connection paced to 4 MiB/s with no burst, %.0f ms before each "
                "reply, %.0f ms more for a new connection, %zu MiB\n",
                kReplyDelay * 1000, kNewConnectionDelay * 1000, body.size() / kMiB);
    Contender contenders[] = {
        {"DownloadFile"},
        {"aria2c -x8 -s8 -k1M, fsync", aria2Split, "aria2c"},
        {"curl -s -o, fsync", curl, "curl"},
    };
    Behaviour how = distantServer();
    ownServer(folder, "distant", how, body, runs, contenders);
    printRatio(contenders[0], contenders[1], 1.0);
    // What 8 connections allow at best: the body at 8 times the pace, after
    // one connection's set-up and first reply.
    const double limit = static_cast<double>(body.size()) / (kConnections * kPacedBytesPerSecond) +
                         kReplyDelay + kNewConnectionDelay;
    if (const auto took = contenders[0].medianSeconds())
        std::printf("  %-48s %5.2f x the limit of %d connections, %.2f s (goal <= 1.15: %s)\n",
                    "DownloadFile / limit:", *took / limit, kConnections, limit,
                    *took / limit <= 1.15 ? "met" : "MISSED");
}

void flaky(const QString& folder, const std::string& body, int runs) {
    std::printf(
        "== flaky: every connection dropped after %zu MiB of body, Range honoured, %zu MiB\n",
        kDropAfter / kMiB, body.size() / kMiB);
    Contender contenders[] = {
        {"DownloadFile"},
        {"aria2c -x8 -s8, fsync", aria2Plain, "aria2c"},
        {"aria2c -x8 -s8 -k1M, fsync", aria2Split, "aria2c"},
    };
    Behaviour how;
    how.dropAfter = kDropAfter;
    ownServer(folder, "flaky", how, body, runs, contenders);
    printRatio(contenders[0], contenders[1], std::nullopt);
    printRatio(contenders[0], contenders[2], 1.0);
}

// DownloadFile's time with the fault over its time with none, against `goal`.
void printFaultCost(const Contender& faulty, const Contender& faultless, double goal) {
    const auto a = faulty.medianSeconds(), b = faultless.medianSeconds();
    if (!a || !b) {
        std::printf("  %-48s n/a (a side failed or did not run)\n", "DownloadFile / no fault:");
        return;
    }
    std::printf("  %-48s %5.2f x the time with no fault (goal <= %.2f: %s)\n",
                "DownloadFile / no fault:", *a / *b, goal, *a / *b <= goal ? "met" : "MISSED");
}

void slowTail(const QString& folder, int runs) {
    const std::string body = makeBody(kSlowTailSize);
    std::printf("== slow-tail: every connection paced to %.1f MiB/s, the one with the range "
                "request #%d to %.1f MiB/s, %zu MiB\n",
                kPacedBytesPerSecond / kMiB, kSlowRange, kSlowBytesPerSecond / kMiB,
                body.size() / kMiB);
    Contender contenders[] = {
        {"DownloadFile"},
        {"aria2c -x8 -s8 -k1M, fsync", aria2Split, "aria2c"},
        Contender::withoutFaults("DownloadFile, no slow one"),
    };
    Behaviour how;
    how.bytesPerSecond = kPacedBytesPerSecond;
    how.slowRange = kSlowRange;
    how.slowBytesPerSecond = kSlowBytesPerSecond;
    ownServer(folder, "slow-tail", how, body, runs, contenders);
    printRatio(contenders[0], contenders[1], 1.0);
    printFaultCost(contenders[0], contenders[2], kSlowTailCostGoal);
}

void loneDrop(const QString& folder, const std::string& body, int runs) {
    std::printf("== lone-drop: the distant server drops the connection with the range request "
                "#%d once, after %zu KiB of its body, %zu MiB\n",
                kDropRange, kLoneDropAfter / 1024, body.size() / kMiB);
    Contender contenders[] = {
        {"DownloadFile"},
        {"aria2c -x8 -s8 -k1M, fsync", aria2Split, "aria2c"},
        Contender::withoutFaults("DownloadFile, no drop"),
    };
    Behaviour how = distantServer();
    how.dropRange = kDropRange;
    how.dropRangeAfter = kLoneDropAfter;
    ownServer(folder, "lone-drop", how, body, runs, contenders);
    printRatio(contenders[0], contenders[1], 1.0);
    printFaultCost(contenders[0], contenders[2], kLoneDropCostGoal);
}

// What one run of the queue case did: how long it took, whether every file
// is the body, and (for the engine) the most downloads receiving and the
// most connections at once.
struct QueueRun {
    double seconds = 0;
    bool ok = false;
    std::string note;
    int mostReceiving = 0;
    int mostConnections = 0;
};

QString queuePath(const QString& folder, int n) {
    return folder + QStringLiteral("/downloads/queue-%1.mp4").arg(n);
}

// Every video, checked and removed; the folder settled for the next run.
bool queueFilesAre(const QString& folder, const std::string& body, std::string& note) {
    bool ok = true;
    for (int n = 1; n <= kQueueVideos; ++n) {
        if (!sameBytes(queuePath(folder, n), body)) {
            ok = false;
            note = "video " + std::to_string(n) + " differs from the body";
        }
        settle(queuePath(folder, n));
    }
    return ok;
}

QueueRun queueThroughTheEngine(const QString& folder, const std::string& url,
                               const std::string& body) {
    QueueRun out;
    std::mutex mutex;
    std::condition_variable ended;
    int endCount = 0;
    int receiving = 0;
    std::string failure;
    const double start = nowSeconds();
    {
        zubrik::DownloadEngine engine{zubrik::DownloadOptions{}};
        for (int n = 1; n <= kQueueVideos; ++n) {
            zubrik::DownloadEngine::Listener listener;
            listener.queued = [&](int place) {
                if (place != 0)
                    return;
                const std::lock_guard lock(mutex);
                out.mostReceiving = std::max(out.mostReceiving, ++receiving);
            };
            listener.whole = [&] {
                const std::lock_guard lock(mutex);
                --receiving;
            };
            listener.ended = [&](zubrik::Result<QString> result) {
                const std::lock_guard lock(mutex);
                ++endCount;
                if (!result)
                    failure = result.debugText().toStdString();
                ended.notify_all();
            };
            engine.start(zubrik::DownloadId(n), QString::fromStdString(url), queuePath(folder, n),
                         std::move(listener));
        }
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return endCount == kQueueVideos; });
        out.mostConnections = engine.mostConnections();
    }
    out.seconds = nowSeconds() - start;
    out.note = failure;
    out.ok = failure.empty() && queueFilesAre(folder, body, out.note);
    return out;
}

QueueRun queueThroughAria2(const QString& folder, const std::string& url, const std::string& body) {
    QueueRun out;
    const QString list = folder + QStringLiteral("/queue.list");
    {
        std::ofstream file(list.toStdString());
        for (int n = 1; n <= kQueueVideos; ++n)
            file << url << "\n  dir=" << (folder + QStringLiteral("/downloads")).toStdString()
                 << "\n  out=" << QFileInfo(queuePath(folder, n)).fileName().toStdString() << "\n";
    }
    const double start = nowSeconds();
    const int status = runToEnd({"aria2c", "--no-conf", "--quiet", "--allow-overwrite=true",
                                 "--auto-file-renaming=false", "-j2", "-x8", "-s8", "-k1M", "-i",
                                 list.toStdString()});
    double synced = 0;
    for (int n = 1; n <= kQueueVideos; ++n)
        synced += std::max(0.0, fsyncSeconds(queuePath(folder, n).toStdString()));
    out.seconds = nowSeconds() - start + synced;
    if (status != 0)
        out.note = "exit status " + std::to_string(status);
    out.ok = status == 0 && queueFilesAre(folder, body, out.note);
    return out;
}

// The middle run by time, when every run succeeded.
std::optional<QueueRun> medianRun(std::vector<QueueRun> all) {
    if (all.empty() || std::any_of(all.begin(), all.end(), [](const QueueRun& r) { return !r.ok; }))
        return std::nullopt;
    std::sort(all.begin(), all.end(),
              [](const QueueRun& a, const QueueRun& b) { return a.seconds < b.seconds; });
    return all[all.size() / 2];
}

// aria2c's line of a queue case (`width` the name column); its median run.
std::optional<QueueRun> printAria2Queue(const std::vector<QueueRun>& runs, const Seen& seen,
                                        bool installed, double mb, int width) {
    const char* name = "aria2c -j2 -x8 -s8 -k1M -i, fsync";
    const std::optional<QueueRun> b = medianRun(runs);
    if (!installed)
        std::printf("  %-*s skipped: aria2c not found\n", width, name);
    else if (b)
        std::printf("  %-*s %7.2f s %8.1f MB/s  byte for byte; %.1f request(s) on %.1f "
                    "connection(s) a run\n",
                    width, name, b->seconds, mb / b->seconds,
                    static_cast<double>(seen.requests) / static_cast<double>(runs.size()),
                    static_cast<double>(seen.connections) / static_cast<double>(runs.size()));
    else
        std::printf("  %-*s FAILED: %s\n", width, name,
                    runs.empty() ? "did not run" : runs.back().note.c_str());
    return b;
}

// The runs of a queue case: ours and aria2c by turns, each against a fresh
// distant server serving `body`, with what the server saw of each.
struct QueueRace {
    std::vector<QueueRun> ours, theirs;
    Seen oursSeen, theirsSeen;
    bool aria2 = false;
};

// Runs the case `runs` times; `ours` is given the video server's port and
// gives nothing when it could not run (having said why). Nothing when the
// case cannot go on.
std::optional<QueueRace>
raceQueue(const QString& folder, int runs, const std::string& body,
          const std::function<std::optional<QueueRun>(int videoPort)>& ours) {
    QueueRace race;
    race.aria2 = !findTool("aria2c").empty();
    const Behaviour how = distantServer();
    for (int run = 0; run < runs; ++run) {
        for (const bool mine : {true, false}) {
            if (!mine && !race.aria2)
                continue;
            const std::string log = (folder + QStringLiteral("/queue-requests.log")).toStdString();
            int port = 0;
            Child server = startServer(body.size(), how, log, port);
            if (!server || !waitUntilAccepting(port, 5)) {
                std::printf("  skipped: the server did not start\n");
                return std::nullopt;
            }
            if (mine) {
                std::optional<QueueRun> result = ours(port);
                if (!result)
                    return std::nullopt;
                race.ours.push_back(std::move(*result));
            } else {
                race.theirs.push_back(queueThroughAria2(
                    folder, "http://127.0.0.1:" + std::to_string(port) + "/video.mp4", body));
            }
            ::usleep(200'000); // a server logs a cut request once it sees the close
            server.stop();
            readLog(log, 0, mine ? race.oursSeen : race.theirsSeen);
            QFile::remove(QString::fromStdString(log));
        }
    }
    return race;
}

// The lines of a queue case: ours (`extra` after its figures), aria2c's and
// the ratio, the names in a column `width` wide.
void printQueueRace(const QueueRace& race, const char* name, const std::string& extra, int width,
                    double mb) {
    const std::optional<QueueRun> a = medianRun(race.ours);
    const double runs = static_cast<double>(race.ours.size());
    if (a)
        std::printf("  %-*s %7.2f s %8.1f MB/s  byte for byte; %.1f request(s) on %.1f "
                    "connection(s) a run%s\n",
                    width, name, a->seconds, mb / a->seconds,
                    static_cast<double>(race.oursSeen.requests) / runs,
                    static_cast<double>(race.oursSeen.connections) / runs, extra.c_str());
    else
        std::printf("  %-*s FAILED: %s\n", width, name,
                    race.ours.empty() ? "did not run" : race.ours.back().note.c_str());
    const std::optional<QueueRun> b =
        printAria2Queue(race.theirs, race.theirsSeen, race.aria2, mb, width);
    if (a && b)
        std::printf("  %-*s %5.2f (goal >= 1.00: %s)\n", width + 18,
                    (std::string(name) + " / aria2c:").c_str(), b->seconds / a->seconds,
                    b->seconds / a->seconds >= 1.0 ? "met" : "MISSED");
}

void queue(const QString& folder, int runs) {
    const std::string body = makeBody(kQueueSize);
    std::printf("== queue: %d videos of %zu MiB started at once, the distant server (every "
                "connection paced to 4 MiB/s)\n",
                kQueueVideos, kQueueSize / kMiB);
    const std::optional<QueueRace> race =
        raceQueue(folder, runs, body, [&](int port) -> std::optional<QueueRun> {
            return queueThroughTheEngine(
                folder, "http://127.0.0.1:" + std::to_string(port) + "/video.mp4", body);
        });
    if (!race)
        return;
    int receiving = 0, connections = 0;
    for (const QueueRun& r : race->ours) {
        receiving = std::max(receiving, r.mostReceiving);
        connections = std::max(connections, r.mostConnections);
    }
    printQueueRace(*race, "the engine",
                   "; at most " + std::to_string(receiving) + " receiving and " +
                       std::to_string(connections) + " connections at once (goal: 3 and 16)",
                   30, static_cast<double>(body.size()) * kQueueVideos / 1e6);
}

// ---- the command line: the queue case through `zubrik --download` ------------

// An nginx of this run answering the item service's API over HTTPS for any
// item ID, with the address /<ID>.mp4 on `videoPort`.
Nginx startApi(const std::string& nginx, const QString& folder, const std::string& certs,
               int videoPort) {
    Nginx server;
    const std::string root = folder.toStdString();
    ::mkdir((root + "/temp").c_str(), 0755);
    server.tlsPort = freePort();
    std::ofstream conf(root + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\npid " << root << "/nginx.pid;\n"
         << "error_log " << root << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << root << "/temp/body;\n"
         << "  proxy_temp_path " << root << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << root << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << root << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << root << "/temp/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << server.tlsPort << " ssl;\n"
         << "    ssl_certificate " << certs << "/server.pem;\n"
         << "    ssl_certificate_key " << certs << "/server.key;\n"
         << "    location = /bds/webapi/item/detail/ {\n"
         << "      default_type application/json;\n"
         << "      return 200 '{\"data\":{\"item\":{\"item_id_str\":\"$arg_item_id\","
            "\"origin_video_download\":{\"url_list\":[{\"url\":\"http://127.0.0.1:"
         << videoPort << "/$arg_item_id.mp4\"}]}}}}';\n    }\n  }\n}\n";
    conf.close();
    if (!conf || server.tlsPort == 0)
        return server;
    server.process =
        spawn({nginx, "-e", root + "/error.log", "-p", root, "-c", root + "/nginx.conf"}, true);
    if (!server.process || !waitUntilAccepting(server.tlsPort, 5))
        server.process = Child();
    return server;
}

std::string itemId(int n) {
    return "67229375681884387" + std::to_string(10 + n);
}

// Six share links in a batch file, resolved and downloaded by the program's
// command line into downloads/, named after their IDs. The program trusts
// the run's CA the way users' programs trust theirs: through the system's
// bundle, which a private mount namespace replaces with `bundle`.
QueueRun queueThroughTheCommandLine(const QString& folder, int apiPort, const std::string& bundle,
                                    const std::string& body) {
    QueueRun out;
    const std::string host = "127.0.0.1:" + std::to_string(apiPort);
    const QString list = folder + QStringLiteral("/links.list");
    {
        std::ofstream file(list.toStdString());
        for (int n = 1; n <= kQueueVideos; ++n)
            file << "https://" << host << "/item/" << itemId(n) << "?app_id=1128\n";
    }
    const std::string downloads = (folder + QStringLiteral("/downloads")).toStdString();
    const double start = nowSeconds();
    const int status = runToEnd(
        {"unshare", "--mount", "--propagation", "private", "sh", "-c",
         "mount --bind \"$0\" " + std::string(kSystemBundle) + " && exec \"$@\"", bundle,
         BENCH_ZUBRIK, "--download", "--output-dir", downloads, "--item-host", host, "-a",
         list.toStdString()});
    out.seconds = nowSeconds() - start;
    if (status != 0)
        out.note = "exit status " + std::to_string(status);
    out.ok = status == 0;
    for (int n = 1; n <= kQueueVideos; ++n) {
        const QString path = QString::fromStdString(downloads + "/" + itemId(n) + ".mp4");
        if (!sameBytes(path, body)) {
            out.ok = false;
            out.note = "video " + itemId(n) + ".mp4 differs from the body";
        }
        settle(path);
    }
    return out;
}

void commandLine(const QString& folder, int runs) {
    std::printf("== cli: %d share links of %zu MiB videos through `zubrik --download -a LIST`, "
                "the distant server (every connection paced to 4 MiB/s)\n",
                kQueueVideos, kQueueSize / kMiB);
    const std::string nginxPath = findTool("nginx");
    if (nginxPath.empty()) {
        std::printf("  skipped: nginx not found (Debian nginx-light; scripts/bench.sh installs it)\n");
        return;
    }
    if (::geteuid() != 0 || findTool("unshare").empty()) {
        std::printf("  skipped: the program's own trust of the run's CA needs root and unshare\n");
        return;
    }
    const std::string certs = makeCertificates(folder);
    const Bundle bundle = certs.empty() ? Bundle{} : makeBundle(certs);
    if (bundle.path.empty()) {
        std::printf("  skipped: no certificates\n");
        return;
    }
    const std::string body = makeBody(kQueueSize);
    const std::optional<QueueRace> race =
        raceQueue(folder, runs, body, [&](int port) -> std::optional<QueueRun> {
            const QString apiFolder = folder + QStringLiteral("/api");
            QDir().mkpath(apiFolder);
            Nginx api = startApi(nginxPath, apiFolder, certs, port);
            if (!api.process) {
                std::printf("  skipped: the API server did not start (see %s/error.log)\n",
                            qPrintable(apiFolder));
                return std::nullopt;
            }
            return queueThroughTheCommandLine(folder, api.tlsPort, bundle.path, body);
        });
    if (race)
        printQueueRace(*race, "zubrik --download -a LIST", " (the API's requests not counted)",
                       34, static_cast<double>(body.size()) * kQueueVideos / 1e6);
}

constexpr const char* kCases[] = {"paced",     "https",     "distant", "flaky",
                                  "slow-tail", "lone-drop", "queue",   "cli"};

// Whether `name` is among the comma-separated `cases` (all when empty).
bool chosen(const std::string& cases, const std::string& name) {
    return cases.empty() || ("," + cases + ",").find("," + name + ",") != std::string::npos;
}

// Whether every name in the comma-separated `cases` is a case, so a typo is
// not a run of nothing.
bool casesKnown(const std::string& cases) {
    for (std::size_t from = 0; from < cases.size();) {
        const std::size_t to = std::min(cases.find(',', from), cases.size());
        const std::string name = cases.substr(from, to - from);
        if (std::none_of(std::begin(kCases), std::end(kCases),
                         [&](const char* known) { return name == known; }))
            return false;
        from = to + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 12 && std::strcmp(argv[1], "--serve") == 0) {
        Behaviour how;
        how.dropAfter = std::strtoull(argv[3], nullptr, 10);
        how.bytesPerSecond = std::strtod(argv[4], nullptr);
        how.replyDelay = std::strtod(argv[5], nullptr);
        how.connectionDelay = std::strtod(argv[6], nullptr);
        how.slowRange = std::atoi(argv[7]);
        how.slowBytesPerSecond = std::strtod(argv[8], nullptr);
        how.dropRange = std::atoi(argv[9]);
        how.dropRangeAfter = std::strtoull(argv[10], nullptr, 10);
        serve(std::strtoull(argv[2], nullptr, 10), how, argv[11]);
    }
    const long pacedMiB = argc > 1 ? std::atol(argv[1]) : 48;
    const long flakyMiB = argc > 2 ? std::atol(argv[2]) : 48;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::string cases = argc > 4 ? argv[4] : "";
    if (pacedMiB <= 0 || flakyMiB <= 0 || runs <= 0 || argc > 5 || !casesKnown(cases)) {
        std::fprintf(stderr, "usage: bench_network [paced MiB] [flaky MiB] [runs] "
                             "[cases: paced,https,distant,flaky,slow-tail,lone-drop,queue,cli]\n");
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
    const std::string pacedBody = makeBody(static_cast<std::size_t>(pacedMiB) * kMiB);
    const bool nginxCases = chosen(cases, "paced") || chosen(cases, "https");
    const std::string nginxPath = nginxCases ? findTool("nginx") : std::string();
    if (nginxCases && nginxPath.empty()) {
        std::printf("== paced, https: skipped: nginx not found (Debian nginx-light; "
                    "scripts/bench.sh installs it)\n");
    } else if (nginxCases) {
        const std::string certs = makeCertificates(folder.path());
        const QString serverFolder = folder.path() + QStringLiteral("/nginx");
        QDir().mkpath(serverFolder);
        Nginx nginx = startNginx(nginxPath, serverFolder, pacedBody, certs);
        if (!nginx.process) {
            std::printf("== paced, https: skipped: nginx did not start (see %s/error.log)\n",
                        qPrintable(serverFolder));
        } else {
            if (chosen(cases, "paced"))
                paced(folder.path(), nginx, pacedBody, runs);
            if (chosen(cases, "https"))
                https(folder.path(), nginx, certs, pacedBody, runs);
        }
    }
    if (chosen(cases, "distant"))
        distant(folder.path(), pacedBody, runs);
    if (chosen(cases, "flaky"))
        flaky(folder.path(), makeBody(static_cast<std::size_t>(flakyMiB) * kMiB), runs);
    if (chosen(cases, "slow-tail"))
        slowTail(folder.path(), runs);
    if (chosen(cases, "lone-drop"))
        loneDrop(folder.path(), pacedBody, runs);
    if (chosen(cases, "queue"))
        queue(folder.path(), runs);
    if (chosen(cases, "cli"))
        commandLine(folder.path(), runs);
    return 0;
}
