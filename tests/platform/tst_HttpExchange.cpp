/*
 * Runs HttpExchange against local servers and checks how each exchange ends: a TLS TestServer
 * whose handlers are set per test, a RawServer that replies with fixed bytes, and a SilentListener
 * whose port never answers. Each test builds HttpExchangeOptions, usually from trusting(), changes
 * one limit or token, performs a single request and checks ok(), kind(), the value or the failure
 * code. Gates let a server handler and the test thread wait for each other.
 */
#include "platform/HttpExchange.h"

#include "support/Gate.h"
#include "support/RawServers.h"
#include "support/TestServer.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using zubrik::FailureKind;
using zubrik::HttpExchange;
using zubrik::HttpExchangeOptions;
using zubrik::HttpMethod;
using zubrik::HttpRequest;
using zubrik::test::Gate;
using zubrik::test::RawServer;
using zubrik::test::SilentListener;
using zubrik::test::TestServer;

namespace {

// Options stay at their defaults, except that the test server's CA file is set so HTTPS requests
// to it can be verified.
HttpExchangeOptions trusting() {
    HttpExchangeOptions options;
    options.caFile = TestServer::caFile();
    return options;
}

// Only the url is set; every other request field keeps its default.
HttpRequest get(const QString& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

} // namespace

// QTest::addColumn and QFETCH need FailureKind registered as a metatype, as refusedAddresses_data
// uses it as a column type.
Q_DECLARE_METATYPE(zubrik::FailureKind)

class TestHttpExchange : public QObject {
    Q_OBJECT
private slots:
    // A server that goes quiet, before the headers or in the middle of the
    // body, ends the exchange once the stall limit passes.
    void stallFails_data() {
        QTest::addColumn<bool>("midBody");
        QTest::newRow("silent before the headers") << false;
        QTest::newRow("silent in the middle of the body") << true;
    }
    void stallFails() {
        QFETCH(bool, midBody);
        TestServer server;
        Gate release;
        server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
            // Without midBody the handler blocks before any content is set, so no headers are
            // sent; with midBody the first chunk goes out and then the provider blocks.
            if (!midBody) {
                release.wait();
                res.set_content("late", "text/plain");
                return;
            }
            res.set_chunked_content_provider("text/plain",
                                             [&](size_t offset, httplib::DataSink& sink) {
                                                 // The first call writes 4 bytes; the next call comes
                                                 // at offset 4 and blocks on release, which this test
                                                 // never opens.
                                                 if (offset == 0)
                                                     return sink.write("part", 4);
                                                 release.wait();
                                                 sink.done();
                                                 return true;
                                             });
        });
        server.start();
        auto options = trusting();
        // With 300 ms of silence allowed, either form of stall must end the exchange as Stalled
        // rather than ConnectTimeout or success.
        options.stallLimit = 300ms;
        const auto result = HttpExchange(options).perform(get(server.url("/stall")));
        QVERIFY(!result.ok());
        QCOMPARE(result.kind(), FailureKind::Stalled);
    }

    // The stall limit is about silence, not about the length of the transfer.
    void slowButMovingTransferSucceeds() {
        TestServer server;
        server.server().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain",
                                             [](size_t offset, httplib::DataSink& sink) {
                                                 // Each call sleeps 50 ms and writes one byte, so
                                                 // offset climbs 0, 1, …, 16 and the body ends after
                                                 // 16 bytes and about 800 ms. No gap reaches 400 ms,
                                                 // but the whole transfer is longer than that.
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
        QVERIFY2(result.ok(), qPrintable(result.debugText()));
        QCOMPARE(result.value().body, QByteArray(16, 'x'));
    }

    // The connect limit covers the TLS handshake; the stall limit does not
    // start before the connection is up.
    void handshakeThatNeverEndsHitsConnectLimit() {
        SilentListener listener;
        auto options = trusting();
        // The stall limit (100 ms) is shorter than the connect limit (300 ms). Getting
        // ConnectTimeout rather than Stalled shows that the stall clock was not running during the
        // handshake.
        options.connectLimit = 300ms;
        options.stallLimit = 100ms;
        const auto result = HttpExchange(options).perform(
            get(QStringLiteral("https://127.0.0.1:%1/").arg(listener.port())));
        QVERIFY(!result.ok());
        QCOMPARE(result.kind(), FailureKind::ConnectTimeout);
    }

    void replySizeLimit_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("size");
        // announced uses set_content, which sends Content-Length; otherwise the body goes out in
        // chunks with no length up front.
        QTest::addColumn<bool>("announced"); // Content-Length sent, or chunked
        QTest::addColumn<bool>("fits");
        QTest::newRow("at the limit, announced") << qint64(1000) << qint64(1000) << true << true;
        QTest::newRow("at the limit, chunked") << qint64(1000) << qint64(1000) << false << true;
        QTest::newRow("one over, announced") << qint64(1000) << qint64(1001) << true << false;
        QTest::newRow("one over, chunked") << qint64(1000) << qint64(1001) << false << false;
        // The default limit read from fresh options, so one row checks the value the program
        // really uses.
        const qint64 production = HttpExchangeOptions().maxReplyBytes;
        QTest::newRow("production limit, one over, chunked")
            << production << production + 1 << false << false;
    }
    void replySizeLimit() {
        QFETCH(qint64, limit);
        QFETCH(qint64, size);
        QFETCH(bool, announced);
        QFETCH(bool, fits);
        // Built once and captured by reference, so every provider call slices the same bytes.
        const std::string body(static_cast<size_t>(size), 'b');
        TestServer server;
        server.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
            if (announced) {
                res.set_content(body, "application/octet-stream");
                return;
            }
            res.set_chunked_content_provider(
                "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                    if (offset == body.size()) {
                        sink.done();
                        return true;
                    }
                    // Chunks are at most 64 KiB. For 1001 bytes one chunk carries it all, and the
                    // next call at offset 1001 ends the body.
                    const size_t n = std::min<size_t>(64 * 1024, body.size() - offset);
                    return sink.write(body.data() + offset, n);
                });
        });
        server.start();
        auto options = trusting();
        options.maxReplyBytes = limit;
        const auto result = HttpExchange(options).perform(get(server.url("/body")));
        if (fits) {
            QVERIFY2(result.ok(), qPrintable(result.debugText()));
            QCOMPARE(result.value().body.size(), size);
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.kind(), FailureKind::TooLarge);
            // For the row with limit 1000, the failure code must be 1000, not the 1001 bytes sent.
            QCOMPARE(result.failure().code, long(limit)); // the limit, for the user's text
        }
    }

    // Shutdown: a cancel ends a request that would otherwise wait for long.
    void cancelEndsWaitingRequest() {
        TestServer server;
        Gate entered;
        Gate release;
        server.server().Get("/wait", [&](const httplib::Request&, httplib::Response& res) {
            entered.open();
            release.wait();
            res.set_content("too late", "text/plain");
        });
        server.start();
        // The canceller waits for entered, so the stop request arrives while the handler is
        // holding the request, not before it is sent. The jthread joins when the test ends.
        std::stop_source stop;
        auto options = trusting();
        // The exchange is given the token and must notice the stop while it waits for the reply.
        options.cancel = stop.get_token();
        std::jthread canceller([&] {
            entered.wait();
            stop.request_stop();
        });
        const auto result = HttpExchange(options).perform(get(server.url("/wait")));
        QVERIFY(!result.ok());
        QCOMPARE(result.kind(), FailureKind::Cancelled);
    }

    // Addresses that must never lead to a transfer.
    void refusedAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<FailureKind>("kind");
        // Malformed addresses and well-formed ones with a refused scheme must fail with different
        // kinds.
        const FailureKind malformed = FailureKind::BadAddress;
        const FailureKind protocol = FailureKind::Scheme;
        QTest::newRow("empty") << QString() << malformed;
        QTest::newRow("no scheme, no host") << QStringLiteral("://") << malformed;
        QTest::newRow("unclosed IPv6 bracket") << QStringLiteral("http://[::1/") << malformed;
        // arg() puts a NUL character into the path.
        QTest::newRow("NUL inside")
            << QStringLiteral("https://127.0.0.1/a%1b").arg(QChar(u'\0')) << malformed;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << protocol;
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x") << protocol;
    }
    void refusedAddresses() {
        QFETCH(QString, url);
        QFETCH(FailureKind, kind);
        const auto result = HttpExchange(trusting()).perform(get(url));
        QVERIFY(!result.ok());
        QCOMPARE(result.kind(), kind);
    }

    // A redirect to a scheme other than http(s) is not followed.
    // The status is the one the server's status line states; a status line
    // that cannot be read is no success (libcurl alone would report 200).
    void statusLine_data() {
        QTest::addColumn<QByteArray>("reply");
        // Rows with -1 check only that the exchange fails, not which kind of failure.
        QTest::addColumn<long>("status"); // -1: the exchange fails
        QTest::newRow("200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")
                             << 200L;
        QTest::newRow("404, HTTP/1.0, no reason")
            << QByteArray("HTTP/1.0 404\r\nContent-Length: 1\r\n\r\nx") << 404L;
        // An interim 100 reply comes before the final one; the reported status is the final 200.
        QTest::newRow("100 then 200")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\n"
                          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")
            << 200L;
        QTest::newRow("garbled version")
            << QByteArray("HTTP/P.1 302 Found\r\nContent-Length: 2\r\n\r\n{}") << -1L;
        QTest::newRow("no version")
            << QByteArray("HTTP/ 404 Not Found\r\nContent-Length: 2\r\n\r\n{}") << -1L;
        // The version field is 110 digits with no CRLF after the status line.
        QTest::newRow("digits for a version")
            << QByteArray("HTTP/" + QByteArray(110, '2') + "\x92\nnL") << -1L;
        QTest::newRow("letters for the code")
            << QByteArray("HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\n{}") << -1L;
        QTest::newRow("two-digit code")
            << QByteArray("HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\n{}") << -1L;
    }
    void statusLine() {
        QFETCH(QByteArray, reply);
        QFETCH(long, status);
        RawServer server(reply);
        // RawServer is used with default options, without the test CA.
        const auto result = HttpExchange().perform(get(server.url()));
        if (status < 0) {
            QVERIFY2(!result.ok(), "a reply with an unreadable status line passed");
            return;
        }
        QVERIFY2(result.ok(), qPrintable(result.debugText()));
        QCOMPARE(result.value().status, status);
    }

    void redirectToFileRefused() {
        TestServer server;
        server.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
            // The redirect target is the same file URL that refusedAddresses rejects directly, and
            // it must give the same Scheme kind.
            res.set_redirect("file:///etc/passwd");
        });
        server.start();
        const auto result = HttpExchange(trusting()).perform(get(server.url("/away")));
        QVERIFY(!result.ok());
        QCOMPARE(result.kind(), FailureKind::Scheme);
    }
};

// No widgets are used, so a GUI-less application object is enough.
QTEST_GUILESS_MAIN(TestHttpExchange)
#include "tst_HttpExchange.moc"
