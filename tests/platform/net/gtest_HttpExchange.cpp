/*
 * Checks how HttpExchange::perform enforces its limits and rules against local servers. The
 * servers used are a TLS TestServer whose CA trusting() supplies, a SilentListener, a RawServer
 * that sends fixed bytes, and SlowPeer, which takes one connection and reads and answers to a
 * script. Each test changes one field of HttpExchangeOptions, performs requests, and checks the
 * FailureKind, status or body. Table tests run their rows through one loop, with SCOPED_TRACE
 * naming the row. Gates block server handlers and are opened once the client has its result.
 */
#include "platform/net/HttpExchange.h"

#include "support/Gate.h"
#include "support/RawServers.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using namespace std::chrono_literals;
using namespace zubrik;
using namespace zubrik::test;

namespace {

// Sets only the CA file, so every limit stays at its default. Plain-http tests use default options
// instead.
HttpExchangeOptions trusting() {
    HttpExchangeOptions options;
    options.caFile = TestServer::caFile();
    return options;
}

// Every other request field keeps its default. PhaseLimit sets a method and a body afterwards.
HttpRequest get(const QString& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

// What a SlowPeer does with the one request it takes: it leaves it unread
// for `unread`, then reads it 64 KiB at a time with `readPause` after each
// piece until its body is in, waits `think`, and sends `reply` (if any) in
// `replyPieces` pieces `replyPause` apart.
struct SlowPeerScript {
    std::chrono::milliseconds unread{0};
    std::chrono::milliseconds readPause{0};
    std::chrono::milliseconds think{0};
    std::string reply;
    int replyPieces = 1;
    std::chrono::milliseconds replyPause{0};
};

// One connection on 127.0.0.1, with a small receive window, so that how fast
// a request goes out is the peer's to say.
class SlowPeer {
public:
    // The 64 KiB receive buffer is set on the listening socket, before any connection is accepted.
    // The thread accepts exactly one connection. An accept that fails, as it does after the
    // destructor's shutdown, just ends the thread.
    explicit SlowPeer(SlowPeerScript script) : script_(std::move(script)) {
        const int window = 64 * 1024;
        ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        thread_ = std::thread([this] {
            const int fd = ::accept(listener_.fd(), nullptr, nullptr);
            if (fd < 0)
                return;
            serve(fd);
            ::close(fd);
        });
    }
    // stop_ is set first so that any wait() in serve returns false and serve gives up. Without it,
    // join would sit out the rest of the script.
    ~SlowPeer() {
        stop_ = true;
        ::shutdown(listener_.fd(), SHUT_RDWR); // ends an accept() still waiting
        thread_.join();
    }
    // The thread uses this, so a copied or moved peer would leave it pointing at the wrong object.
    SlowPeer(const SlowPeer&) = delete;
    SlowPeer& operator=(const SlowPeer&) = delete;

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(listener_.port()); }
    // The request's bytes read so far, head included.
    long long taken() const { return taken_; }

private:
    // Polls every 5 ms until the time is up. It returns false only when stopped, and a zero time
    // returns at once.
    bool wait(std::chrono::milliseconds time) const {
        for (auto end = std::chrono::steady_clock::now() + time;
             !stop_ && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(5ms);
        return !stop_;
    }

    // Reads in 64 KiB pieces until the head and the announced body are in. Without a
    // Content-Length in the head, wanted stays -1 and reading goes on until the client closes. If
    // recv fails or returns 0, serve simply returns.
    void serve(int fd) {
        if (!wait(script_.unread))
            return;
        std::string head;
        std::vector<char> buffer(64 * 1024);
        long long wanted = -1;
        while (wanted < 0 || taken_ < wanted) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            taken_ += n;
            if (wanted < 0) {
                head.append(buffer.data(), static_cast<std::size_t>(n));
                const std::size_t end = head.find("\r\n\r\n");
                // The match is exact, with one space. length < end keeps it to the head, and npos
                // is never less than end.
                const std::size_t length = head.find("Content-Length: ");
                if (end != std::string::npos && length < end)
                    wanted = static_cast<long long>(end + 4) + std::stoll(head.substr(length + 16));
            }
            // With the small receive buffer, this pause after each read sets how fast the client
            // can send.
            if (!wait(script_.readPause))
                return;
        }
        // With no reply scripted, the connection closes unanswered.
        if (script_.reply.empty() || !wait(script_.think))
            return;
        // Rounding up by one keeps the count at most replyPieces. For example, a 100-byte reply in
        // 4 pieces goes as 26, 26, 26 and 22 bytes.
        const std::size_t piece = script_.reply.size() / script_.replyPieces + 1;
        for (std::size_t sent = 0; sent < script_.reply.size(); sent += piece) {
            if (sent > 0 && !wait(script_.replyPause))
                return;
            const std::string part = script_.reply.substr(sent, piece);
            if (::send(fd, part.data(), part.size(), MSG_NOSIGNAL) <= 0)
                return;
        }
        ::shutdown(fd, SHUT_WR);
        // After the write side is shut, serve reads until the client closes, so no unread data is
        // left when the socket is closed.
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
    }

    SilentListener listener_;
    SlowPeerScript script_;
    std::atomic<bool> stop_{false};
    // Atomic because the test thread reads it through taken() while serve adds to it.
    std::atomic<long long> taken_{0};
    std::thread thread_;
};

} // namespace

// A server that goes quiet, before the headers or in the middle of the body,
// ends the exchange once the stall limit passes.
TEST(HttpExchangeTest, StallFails) {
    // Before the headers, the handler blocks until release opens. In the middle of the body, it
    // first sends "part" and then blocks. Either way the client hears nothing for longer than 300
    // ms.
    for (const bool midBody : {false, true}) {
        SCOPED_TRACE(midBody ? "silent in the middle of the body" : "silent before the headers");
        TestServer server;
        Gate release;
        server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
            if (!midBody) {
                release.wait();
                res.set_content("late", "text/plain");
                return;
            }
            res.set_chunked_content_provider("text/plain",
                                             [&](size_t offset, httplib::DataSink& sink) {
                                                 // offset counts bytes already written, so only the
                                                 // first call sends "part"; the next call comes with
                                                 // offset 4.
                                                 if (offset == 0)
                                                     return sink.write("part", 4);
                                                 release.wait();
                                                 sink.done();
                                                 return true;
                                             });
        });
        server.start();
        auto options = trusting();
        options.stallLimit = 300ms;
        const auto result = HttpExchange(options).perform(get(server.url("/stall")));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.kind(), FailureKind::Stalled);
        release.open();
    }
}

// The stall limit is about silence, not about the length of the transfer.
TEST(HttpExchangeTest, SlowButMovingTransferSucceeds) {
    TestServer server;
    server.server().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            // Each call writes one byte, so offset reaches 16 after sixteen 50 ms pauses, about
            // 800 ms in all. No gap comes near the 400 ms limit.
            if (offset == 16) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(50ms);
            return sink.write("x", 1);
        });
    });
    server.start();
    auto options = trusting();
    options.stallLimit = 400ms; // well under the 16 × 50 ms the body takes
    const auto result = HttpExchange(options).perform(get(server.url("/drip")));
    ASSERT_TRUE(result.ok()) << result.debugText().toStdString();
    EXPECT_EQ(result.value().body, QByteArray(16, 'x'));
}

// The connect limit covers the TLS handshake; the stall limit does not start
// before the connection is up.
TEST(HttpExchangeTest, HandshakeThatNeverEndsHitsConnectLimit) {
    // The connect limit is longer than the stall limit here. Getting ConnectTimeout rather than
    // Stalled shows that the stall clock had not started while the handshake waited.
    SilentListener listener;
    auto options = trusting();
    options.connectLimit = 300ms;
    options.stallLimit = 100ms;
    const auto result = HttpExchange(options).perform(
        get(QStringLiteral("https://127.0.0.1:%1/").arg(listener.port())));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.kind(), FailureKind::ConnectTimeout);
}

// Sending the request and receiving the reply each have the phase limit as
// a whole, however steadily the bytes move; the reply's clock starts once
// the request is out. Nothing is ever silent for the stall limit here.
TEST(HttpExchangeTest, PhaseLimit) {
    // In the script, a 32 MiB body read in 64 KiB pieces with 50 ms pauses takes about 512 × 50
    // ms. In the second row, the peer leaves the request unread for 1.8 s. Then it thinks for 1.5
    // s and sends four pieces 200 ms apart, 2.1 s in all. The stall limit of 5 s is never reached,
    // so only the phase limit can end a transfer.
    struct Row {
        const char* name;
        SlowPeerScript script;
        qsizetype bodyBytes;
        std::chrono::milliseconds limit;
        bool fits;
    };
    const std::vector<Row> rows = {
        // Some 25 s to take it all.
        {"a body taken steadily but slowly", {0ms, 50ms, 0ms, {}, 1, 0ms}, 32 << 20, 1s, false},
        // 1.8 s to send, then 2.1 s to answer: each phase within 3 s, not the two.
        {"each phase within the limit, the two together past it",
         {1800ms, 0ms, 1500ms, rawReply(200, {}, "done"), 4, 200ms},
         16 << 20,
         3s,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SlowPeer peer(row.script);
        HttpRequest request = get(peer.url());
        // A POST whose body is far larger than the socket buffers, so the peer's reading sets the
        // pace of sending.
        request.method = HttpMethod::Post;
        request.body = QByteArray(row.bodyBytes, 'b');
        HttpExchangeOptions options;
        options.phaseLimit = row.limit;
        options.stallLimit = 5s;
        const auto started = std::chrono::steady_clock::now();
        const auto result = HttpExchange(options).perform(request);
        const auto took = std::chrono::steady_clock::now() - started;
        if (row.fits) {
            ASSERT_TRUE(result.ok()) << result.debugText().toStdString();
            EXPECT_EQ(result.value().body, "done");
            EXPECT_GT(took, row.limit) << "the premise: together the phases take longer";
            continue;
        }
        ASSERT_FALSE(result.ok());
        // An overrun phase is reported as Stalled. Comparing the names makes a failure print
        // readable kinds.
        EXPECT_STREQ(kindName(result.kind()), kindName(FailureKind::Stalled))
            << result.debugText().toStdString();
        // 50 ms of slack for timing. The upper bound rules out the stall limit, or the end of the
        // body, ending the transfer instead.
        EXPECT_GE(took, row.limit - 50ms);
        EXPECT_LT(took, row.limit + 3s) << "the stall limit, or the end of the body, came first";
        EXPECT_GT(peer.taken(), 0) << "the request never moved";
        // taken counts the head too, so staying under the body's size proves the send was cut off
        // part way.
        EXPECT_LT(peer.taken(), request.body.size());
    }
}

// A reply of exactly the limit passes and one byte more fails. Both cases are checked with the
// size announced up front and with chunked transfer, where the size is known only as bytes arrive.
// The last row uses the default limit.
TEST(HttpExchangeTest, ReplySizeLimit) {
    struct Row {
        const char* name;
        qint64 limit;
        qint64 size;
        bool announced; // Content-Length sent, or chunked
        bool fits;
    };
    const qint64 production = HttpExchangeOptions().maxReplyBytes;
    const std::vector<Row> rows = {
        {"at the limit, announced", 1000, 1000, true, true},
        {"at the limit, chunked", 1000, 1000, false, true},
        {"one over, announced", 1000, 1001, true, false},
        {"one over, chunked", 1000, 1001, false, false},
        {"production limit, one over, chunked", production, production + 1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // For the production row this builds maxReplyBytes + 1 bytes in memory.
        const std::string body(static_cast<size_t>(row.size), 'b');
        TestServer server;
        server.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
            if (row.announced) {
                res.set_content(body, "application/octet-stream");
                return;
            }
            res.set_chunked_content_provider(
                "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                    if (offset == body.size()) {
                        sink.done();
                        return true;
                    }
                    // Up to 64 KiB per call. For example, 1001 bytes go in one write, and the next
                    // call, at offset 1001, ends the body.
                    const size_t n = std::min<size_t>(64 * 1024, body.size() - offset);
                    return sink.write(body.data() + offset, n);
                });
        });
        server.start();
        auto options = trusting();
        options.maxReplyBytes = row.limit;
        const auto result = HttpExchange(options).perform(get(server.url("/body")));
        if (row.fits) {
            ASSERT_TRUE(result.ok()) << result.debugText().toStdString();
            EXPECT_EQ(result.value().body.size(), row.size);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.kind(), FailureKind::TooLarge);
            // The failure's code carries the limit itself, not the reply's size.
            EXPECT_EQ(result.failure().code, long(row.limit)); // the limit, for the user's text
        }
    }
}

// Shutdown: a cancel ends a request that would otherwise wait for long.
TEST(HttpExchangeTest, CancelEndsWaitingRequest) {
    TestServer server;
    Gate entered;
    Gate release;
    server.server().Get("/wait", [&](const httplib::Request&, httplib::Response& res) {
        entered.open();
        release.wait();
        res.set_content("too late", "text/plain");
    });
    server.start();
    std::stop_source stop;
    auto options = trusting();
    options.cancel = stop.get_token();
    // The stop is requested only after the handler has opened entered, so the cancel lands while
    // the request is waiting at the server. The jthread joins when the test ends.
    std::jthread canceller([&] {
        entered.wait();
        stop.request_stop();
    });
    const auto result = HttpExchange(options).perform(get(server.url("/wait")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.kind(), FailureKind::Cancelled);
}

// Addresses that must never lead to a transfer.
TEST(HttpExchangeTest, RefusedAddresses) {
    struct Row {
        const char* name;
        QString url;
        FailureKind kind;
    };
    // Addresses that cannot be parsed are BadAddress. A well-formed address with a scheme other
    // than http or https is Scheme.
    const FailureKind malformed = FailureKind::BadAddress;
    const FailureKind protocol = FailureKind::Scheme;
    const std::vector<Row> rows = {
        {"empty", QString(), malformed},
        {"no scheme, no host", QStringLiteral("://"), malformed},
        {"unclosed IPv6 bracket", QStringLiteral("http://[::1/"), malformed},
        {"NUL inside", QStringLiteral("https://127.0.0.1/a%1b").arg(QChar(u'\0')), malformed},
        {"file", QStringLiteral("file:///etc/passwd"), protocol},
        {"ftp", QStringLiteral("ftp://127.0.0.1/x"), protocol},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = HttpExchange(trusting()).perform(get(row.url));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.kind(), row.kind);
    }
}

// The status is the one the server's status line states; a status line that
// cannot be read is no success (libcurl alone would report 200).
TEST(HttpExchangeTest, StatusLine) {
    // RawServer sends the reply bytes as they are. The status must come from the final status
    // line, so an interim 100 comes before the 200 that counts. Rows with -1 require only that the
    // exchange fails, whatever the kind. One row puts 110 digits where the version goes and has no
    // proper end of line.
    struct Row {
        const char* name;
        QByteArray reply;
        long status; // -1: the exchange fails
    };
    const std::vector<Row> rows = {
        {"200", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200},
        {"404, HTTP/1.0, no reason", "HTTP/1.0 404\r\nContent-Length: 1\r\n\r\nx", 404},
        {"100 then 200",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200},
        {"garbled version", "HTTP/P.1 302 Found\r\nContent-Length: 2\r\n\r\n{}", -1},
        {"no version", "HTTP/ 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", -1},
        {"digits for a version", "HTTP/" + QByteArray(110, '2') + "\x92\nnL", -1},
        {"letters for the code", "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\n{}", -1},
        {"two-digit code", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\n{}", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawServer server(row.reply);
        // Default options are enough, as RawServer speaks plain http and needs no CA.
        const auto result = HttpExchange().perform(get(server.url()));
        if (row.status < 0) {
            EXPECT_FALSE(result.ok()) << "a reply with an unreadable status line passed";
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.debugText().toStdString();
        EXPECT_EQ(result.value().status, row.status);
    }
}

// Redirects between the two schemes: a transfer that starts at https never
// leaves it (nothing reaches the plain server), one started at http may move
// to either; a scheme other than http(s) is not followed from either.
TEST(HttpExchangeTest, RedirectSchemes) {
    std::atomic<int> plainHits{0}; // outlives the servers' threads
    TestServer https;
    TestServer http(TestServer::Scheme::Http);
    // Both servers get the same routes, and /body answers with the name of the server that served
    // it. "/via-https" hops to https and then redirects to plain http. Started at http, that path
    // ends "over http", so what counts is the scheme the transfer started at, not the previous
    // hop's. "/to-HTTP" checks that a scheme in capitals is still caught.
    for (TestServer* s : {&https, &http}) {
        const std::string name = s == &https ? "https" : "http";
        s->server().Get(
            "/body", [name, s, &http, &plainHits](const httplib::Request&, httplib::Response& res) {
                if (s == &http)
                    ++plainHits;
                res.set_content("over " + name, "text/plain");
            });
        s->server().Get("/to-http", [&http](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(http.origin() + "/body");
        });
        s->server().Get("/to-HTTP", [&http](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("HTTP://" + http.hostPort() + "/body");
        });
        s->server().Get("/to-https", [&https](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(https.origin() + "/body");
        });
        s->server().Get("/via-https", [&https](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(https.origin() + "/to-http");
        });
        s->server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
    }
    https.start();
    http.start();

    struct Row {
        const char* name;
        TestServer& start;
        const char* path;
        std::variant<QByteArray, FailureKind> outcome;
    };
    const std::vector<Row> rows = {
        {"https to https", https, "/to-https", QByteArray("over https")},
        {"http to http", http, "/to-http", QByteArray("over http")},
        {"http to https", http, "/to-https", QByteArray("over https")},
        {"https to http", https, "/to-http", FailureKind::InsecureRedirect},
        {"https to HTTP in capitals", https, "/to-HTTP", FailureKind::InsecureRedirect},
        {"https to https to http", https, "/via-https", FailureKind::InsecureRedirect},
        {"http to https to http", http, "/via-https", QByteArray("over http")},
        {"https to file", https, "/to-file", FailureKind::Scheme},
        {"http to file", http, "/to-file", FailureKind::Scheme},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset for every row. It is checked only in rows that must fail, where a nonzero count
        // would mean a plain request went out before the refusal.
        plainHits = 0;
        const auto result = HttpExchange(trusting()).perform(get(row.start.url(row.path)));
        if (const auto* body = std::get_if<QByteArray>(&row.outcome)) {
            ASSERT_TRUE(result.ok()) << result.debugText().toStdString();
            EXPECT_EQ(result.value().body, *body);
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_STREQ(kindName(result.kind()), kindName(std::get<FailureKind>(row.outcome)))
            << result.debugText().toStdString();
        EXPECT_EQ(plainHits, 0);
    }
}
