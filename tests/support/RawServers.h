#pragma once

// Servers on 127.0.0.1 that speak raw bytes over real sockets, for replies a
// proper HTTP server would never send. Header-only, Qt Core and POSIX only,
// so the fuzz targets can use them too.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zubrik::test {

// A TCP port on 127.0.0.1 whose connections the kernel accepts but nobody
// ever answers: a TLS handshake with it never completes.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            qFatal("cannot set up a listening socket");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// One request as it reached the server.
struct RawRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string head;                                         // as sent, up to the empty line
    std::string body;                                         // as its Content-Length announced
    int connection = 0; // the connection it came on: 0 for the first accepted

    std::optional<std::string> header(const std::string& lowerName) const {
        for (const auto& [name, value] : headers) {
            if (name == lowerName)
                return value;
        }
        return std::nullopt;
    }
};

// What the server does with one request.
struct RawAnswer {
    std::string bytes; // sent as they are
    // Only this many of the bytes go out; then the connection is closed, in
    // order (the client reads every byte sent) or, with `reset`, abruptly.
    std::size_t dropAfter = std::string::npos;
    bool reset = false;
    // Only this many go out; then the connection stays open and silent until
    // the server is destroyed.
    std::size_t holdAfter = std::string::npos;
    // Nothing is sent: the connection is closed at once (after the request).
    bool refuse = false;
    // Sent in pieces of this size with a pause after each (0: all at once).
    std::size_t piece = 0;
    std::chrono::milliseconds pause{0};
    // Called once the bytes up to the cut (all of them, when there is none)
    // are sent, before the connection is closed or held.
    std::function<void()> atCut = nullptr;
    // The first this many bytes (the head, say) go out at once; the pieces
    // and pauses begin after them.
    std::size_t pacedFrom = 0;
    // How long a hold lasts at most (it also ends when the server goes).
    std::chrono::milliseconds holdFor = std::chrono::seconds(30);
    // Called once the server is done sending this answer, however that
    // ended: whole, cut, held, refused, or the client gone.
    std::function<void()> atEnd = nullptr;

    // Cuts the body short after `bodyBytes` of it.
    RawAnswer& dropBodyAfter(std::size_t bodyBytes) {
        dropAfter = bytes.find("\r\n\r\n") + 4 + bodyBytes;
        return *this;
    }
    // Sends the head at once and then the body `bodyPiece` bytes at a time,
    // `every` apart.
    RawAnswer& dripBody(std::size_t bodyPiece, std::chrono::milliseconds every) {
        pacedFrom = bytes.find("\r\n\r\n") + 4;
        piece = bodyPiece;
        pause = every;
        return *this;
    }
    // Sends the head, then nothing more while the server lives.
    RawAnswer& holdAfterHead() {
        holdAfter = bytes.find("\r\n\r\n") + 4;
        holdFor = std::chrono::hours(1);
        return *this;
    }
};

// A whole reply: status line, the given header lines, Content-Length,
// "Connection: close" and the body.
inline std::string rawReply(int status, const std::vector<std::string>& headerLines,
                            const std::string& body) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const std::string& line : headerLines)
        reply += line + "\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return reply + body;
}

// A reply with neither Content-Length nor chunked coding: its body ends
// where the connection closes, so a cut body looks like a whole one.
inline std::string rawReplyUntilClose(int status, const std::vector<std::string>& headerLines,
                                      const std::string& body) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const std::string& line : headerLines)
        reply += line + "\r\n";
    return reply + "Connection: close\r\n\r\n" + body;
}

// A file a server offers, honouring (or ignoring) Range and If-Range.
struct ServedFile {
    std::string body;
    std::string type = "video/mp4";
    std::string etag;         // sent when not empty; If-Range compares it
    std::string lastModified; // sent when not empty
    bool ranges = true;       // false: a Range request gets the whole body with 200
};

// The answer of a server holding `file` to `request`: 206 with the asked
// range, 200 with the whole body (no or ignored Range, If-Range that does not
// match), or 416 for a range starting past the end.
inline RawAnswer answerFor(const ServedFile& file, const RawRequest& request) {
    std::vector<std::string> lines = {"Content-Type: " + file.type};
    if (!file.etag.empty())
        lines.push_back("ETag: " + file.etag);
    if (!file.lastModified.empty())
        lines.push_back("Last-Modified: " + file.lastModified);
    if (file.ranges)
        lines.push_back("Accept-Ranges: bytes");
    const std::optional<std::string> range = request.header("range");
    const std::optional<std::string> ifRange = request.header("if-range");
    const bool current = !ifRange || *ifRange == file.etag ||
                         (!file.lastModified.empty() && *ifRange == file.lastModified);
    if (!file.ranges || !range || !current || range->rfind("bytes=", 0) != 0)
        return {rawReply(200, lines, file.body)};
    const std::string bounds = range->substr(6);
    const std::size_t dash = bounds.find('-');
    const std::size_t size = file.body.size();
    const std::size_t first = std::stoull(bounds.substr(0, dash));
    std::size_t last = size - 1;
    if (dash + 1 < bounds.size())
        last = std::min<std::size_t>(std::stoull(bounds.substr(dash + 1)), size - 1);
    if (first >= size || first > last) {
        lines.push_back("Content-Range: bytes */" + std::to_string(size));
        return {rawReply(416, lines, "")};
    }
    lines.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                    "/" + std::to_string(size));
    return {rawReply(206, lines, file.body.substr(first, last - first + 1))};
}

// An HTTP server on 127.0.0.1 whose answers a script gives, request by
// request, each connection on its own thread. It keeps every request it got,
// with its headers, in the order they arrived.
class RawServer {
public:
    // Given the request and its number (0 for the first), says what to do.
    using Script = std::function<RawAnswer(const RawRequest&, int index)>;
    // OneAtATime serves each connection on the accepting thread, so nothing
    // of a connection is alive once waitUntilIdle() returns.
    enum class Serving { Parallel, OneAtATime };
    // KeepAlive answers request after request on one connection, as long as
    // each answer goes out whole ("Connection: close" is left out of it).
    enum class Reuse { CloseEach, KeepAlive };

    explicit RawServer(Script script, Serving serving = Serving::Parallel,
                       Reuse reuse = Reuse::CloseEach)
        : script_(std::move(script)), serving_(serving), keepAlive_(reuse == Reuse::KeepAlive) {
        accepting_ = std::thread([this] { acceptLoop(); });
    }
    // Answers every request with exactly these bytes.
    explicit RawServer(QByteArray reply)
        : RawServer([reply](const RawRequest&, int) { return RawAnswer{reply.toStdString()}; }) {}
    ~RawServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR); // ends a wait in recv() or a hold
        }
        held_.notify_all();
        ::shutdown(listener_.fd(), SHUT_RDWR); // ends the wait in accept()
        accepting_.join();
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return open_.empty(); });
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return listener_.port(); }
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(listener_.port()).arg(path);
    }
    std::vector<RawRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Returns once every connection accepted so far is closed.
    void waitUntilIdle() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return open_.empty(); });
    }
    // How many connections were accepted so far.
    int accepted() const { return accepted_; }
    // Numbers the next request 0 again; a long-running user keeps memory flat.
    void clearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept(listener_.fd(), nullptr, nullptr);
            if (fd < 0)
                return;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    ::close(fd);
                    return;
                }
                open_.push_back(fd);
            }
            const int connection = accepted_++;
            if (serving_ == Serving::OneAtATime)
                serve(fd, connection);
            else // detached: the destructor waits until every connection is closed
                std::thread([this, fd, connection] { serve(fd, connection); }).detach();
        }
    }

    static bool readRequest(int fd, RawRequest& request) {
        std::string data;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t wanted = std::string::npos;
        while (data.size() < wanted) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            data.append(buffer, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos &&
                (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                request.head = data.substr(0, headEnd);
                parseHead(request);
                const auto length = request.header("content-length");
                wanted = headEnd + 4 + (length ? std::stoul(*length) : 0);
            }
        }
        request.body = data.substr(headEnd + 4, wanted - headEnd - 4);
        return true;
    }

    static void parseHead(RawRequest& request) {
        std::size_t at = request.head.find("\r\n");
        const std::string first = request.head.substr(0, at);
        const std::size_t space = first.find(' ');
        request.method = first.substr(0, space);
        request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
        while (at != std::string::npos && at < request.head.size()) {
            const std::size_t next = request.head.find("\r\n", at + 2);
            const std::string line = request.head.substr(at + 2, next - at - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return char(std::tolower(c)); });
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                request.headers.emplace_back(name, value);
            }
            at = next;
        }
    }

    void serve(int fd, int connection) {
        answer(fd, connection);
        std::lock_guard lock(mutex_);
        open_.remove(fd);
        ::close(fd);
        ended_.notify_all();
    }

    void answer(int fd, int connection) {
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        for (;;) {
            RawRequest request;
            request.connection = connection;
            if (!readRequest(fd, request))
                return;
            int index = 0;
            {
                std::lock_guard lock(mutex_);
                index = static_cast<int>(requests_.size());
                requests_.push_back(request);
            }
            RawAnswer answer = script_(request, index);
            if (answer.refuse) {
                if (answer.atEnd)
                    answer.atEnd();
                return;
            }
            if (keepAlive_) {
                const std::size_t head = answer.bytes.find("\r\n\r\n");
                const std::size_t close = answer.bytes.find("Connection: close\r\n");
                if (close < head) {
                    answer.bytes.erase(close, std::strlen("Connection: close\r\n"));
                    for (std::size_t* cut : {&answer.dropAfter, &answer.holdAfter}) {
                        if (*cut != std::string::npos && *cut > close)
                            *cut -= std::strlen("Connection: close\r\n");
                    }
                }
            }
            const Sent sent = send(fd, answer);
            if (answer.atEnd)
                answer.atEnd();
            if (sent == Sent::Abruptly)
                return;
            if (sent == Sent::Cut || !keepAlive_)
                break;
        }
        // An orderly end: the client reads every byte before it sees the close.
        ::shutdown(fd, SHUT_WR);
        char sink[1024];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }

    enum class Sent { Whole, Cut, Abruptly };

    // Sends the answer, whole or up to its cut; a held or reset connection is
    // done with, with no orderly end.
    Sent send(int fd, const RawAnswer& answer) {
        const std::size_t cut = std::min({answer.bytes.size(), answer.dropAfter, answer.holdAfter});
        for (std::size_t sent = 0; sent < cut;) {
            std::size_t upTo = cut;
            if (answer.piece > 0)
                upTo =
                    std::min(cut, sent < answer.pacedFrom ? answer.pacedFrom : sent + answer.piece);
            const ssize_t n = ::send(fd, answer.bytes.data() + sent, upTo - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return Sent::Abruptly;
            sent += static_cast<std::size_t>(n);
            if (sent == cut && answer.atCut)
                answer.atCut();
            if (answer.pause.count() > 0 && sent < cut && sent >= answer.pacedFrom) {
                std::unique_lock lock(mutex_);
                if (held_.wait_for(lock, answer.pause, [this] { return stopping_; }))
                    return Sent::Abruptly;
            }
        }
        if (cut == answer.holdAfter && cut < answer.bytes.size()) {
            std::unique_lock lock(mutex_);
            held_.wait_for(lock, answer.holdFor, [this] { return stopping_; });
            return Sent::Abruptly;
        }
        if (answer.reset && cut < answer.bytes.size()) {
            const linger reset{1, 0}; // close() then sends a reset, not an orderly end
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            return Sent::Abruptly;
        }
        return cut == answer.bytes.size() ? Sent::Whole : Sent::Cut;
    }

    SilentListener listener_;
    Script script_;
    Serving serving_;
    bool keepAlive_;
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::condition_variable held_;
    std::condition_variable ended_;
    bool stopping_ = false;
    std::list<int> open_;
    std::vector<RawRequest> requests_;
    std::thread accepting_;
};

} // namespace zubrik::test
