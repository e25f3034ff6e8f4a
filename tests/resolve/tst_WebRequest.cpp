/*
 * Tests WebRequest, a callable taking a method, a URL and a body, which gives back the reply text
 * for status 200 and otherwise shows one information box through a sink and gives back empty text.
 * Each case starts a TestServer whose handlers record what arrived, or a raw socket capture where
 * the server would hide details. It then calls WebRequest with options trusting the test CA and
 * checks three things: the returned text, the boxes the RecordingMessageSink collected, and what
 * reached the server. The cases cover method mapping, statuses, failure texts, redirects,
 * independence of calls, event handling while waiting, and cancellation.
 */
#include "resolve/WebRequest.h"

#include "support/Gate.h"
#include "support/RecordingMessageSink.h"
#include "support/TestServer.h"

#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using zubrik::BoxStyle;
using zubrik::WebRequest;
using zubrik::WebRequestOptions;
using zubrik::test::Gate;
using zubrik::test::RecordingMessageSink;
using zubrik::test::ShownBox;
using zubrik::test::TestServer;

// Lets QTest data columns hold an optional box; an empty optional in a row means no box is
// expected.
Q_DECLARE_METATYPE(std::optional<ShownBox>)

namespace {

// Points caFile at the test server's CA so HTTPS to the TestServer verifies; the "untrusted"
// failure row clears it again.
WebRequestOptions trusting() {
    WebRequestOptions options;
    options.caFile = TestServer::caFile();
    return options;
}

const QString kTitle = QStringLiteral("提示");

// What reached the server of one request.
struct Seen {
    std::string method;
    std::optional<std::string> contentType;
    std::string body;
    std::optional<std::string> cookie;
};

// Content-Type and Cookie stay empty optionals when the header is absent, so tests can tell a
// missing header from an empty one.
void record(Seen& seen, const httplib::Request& req) {
    seen.method = req.method;
    if (req.has_header("Content-Type"))
        seen.contentType = req.get_header_value("Content-Type");
    if (req.has_header("Cookie"))
        seen.cookie = req.get_header_value("Cookie");
    seen.body = req.body;
}

// Accepts one plain-HTTP connection, keeps the raw request (head and the
// body its Content-Length announces) and answers 200 "ok".
class RawHttpCapture {
public:
    // The zeroed sockaddr leaves port 0, so the kernel picks a free loopback port, read back
    // through getsockname; the accept thread starts here, before any client can know the port.
    RawHttpCapture() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            qFatal("cannot set up a listening socket");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serveOne(); });
    }
    // shutdown makes a blocked accept() fail, so serveOne returns and join() cannot hang when no
    // client ever connected.
    ~RawHttpCapture() {
        ::shutdown(listener_, SHUT_RDWR); // wakes accept() if nobody came
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    // Joining guarantees request_ is complete and no longer written; the empty thread parked
    // afterwards keeps thread_ joinable for the destructor's join.
    std::string request() {
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

private:
    void serveOne() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        // A 5-second receive limit ends the loop (recv returns -1) if the client sends less than
        // its Content-Length announced.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        // npos means the head has not been seen yet, so the loop keeps reading until the blank
        // line arrives and the total length is known.
        size_t wanted = std::string::npos;
        while (request_.size() < wanted) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request_.append(buffer, static_cast<size_t>(n));
            const auto headEnd = request_.find("\r\n\r\n");
            // Example: blank line found at headEnd 60 with "Content-Length: 9" gives wanted = 60 +
            // 4 + 9 = 73, and reading stops once 73 bytes are kept.
            if (wanted == std::string::npos && headEnd != std::string::npos) {
                std::string head = request_.substr(0, headEnd);
                // Only the copy of the head is lower-cased, for header matching; request_ keeps
                // the bytes as sent.
                std::transform(head.begin(), head.end(), head.begin(), ::tolower);
                // The leading CRLF skips the request line; 17 is the length of
                // "\r\ncontent-length:", so the substring starts at the value and stoul skips its
                // spaces. No header means a body of 0 bytes.
                const auto at = head.find("\r\ncontent-length:");
                const size_t length =
                    at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
                wanted = headEnd + 4 + length;
            }
        }
        // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE in the test
        // process.
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Written only by the serving thread; read through request() after the join.
    std::string request_;
};

} // namespace

class TestWebRequest : public QObject {
    Q_OBJECT
private slots:
    // Only the exact text "GET" gives a GET without a body type; every other
    // method text gives a form POST. The body goes out either way.
    void methodRule_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("sentAsGet");
        // clang-format off
        QTest::newRow("GET, empty body")  << "GET"    << ""       << true;
        QTest::newRow("lower-case get")   << "get"    << "a=1"    << false;
        QTest::newRow("GET with a space") << "GET "   << ""       << false;
        QTest::newRow("PUT")              << "PUT"    << "x=中文" << false;
        QTest::newRow("DELETE")           << "DELETE" << ""       << false;
        QTest::newRow("HEAD")             << "HEAD"   << "h=1"    << false;
        QTest::newRow("empty method")     << ""       << "e=1"    << false;
        // clang-format on
    }
    void methodRule() {
        QFETCH(QString, method);
        QFETCH(QString, body);
        QFETCH(bool, sentAsGet);
        TestServer server;
        Seen seen;
        // One handler serves both GET and POST, so the request arrives whichever method WebRequest
        // picks, and seen.method records which.
        auto handler = [&](const httplib::Request& req, httplib::Response& res) {
            record(seen, req);
            res.set_content("ok", "text/plain");
        };
        server.server().Get("/api", handler);
        server.server().Post("/api", handler);
        server.start();

        RecordingMessageSink boxes;
        const QString result = WebRequest(boxes, trusting())(method, server.url("/api"), body);

        QCOMPARE(result, QStringLiteral("ok"));
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(seen.method, std::string(sentAsGet ? "GET" : "POST"));
        // A GET must have no Content-Type at all; if one came, the message shows its value.
        if (sentAsGet)
            QVERIFY2(!seen.contentType, seen.contentType.value_or("").c_str());
        else
            QCOMPARE(seen.contentType.value_or("(none)"), "application/x-www-form-urlencoded");
        QCOMPARE(QString::fromStdString(seen.body), body);
    }

    // The test server ignores bodies of GET requests, so this one reads the
    // raw request off a plain socket.
    void getCarriesItsBody() {
        RawHttpCapture capture;
        RecordingMessageSink boxes;
        const QString url = QStringLiteral("http://127.0.0.1:%1/api").arg(capture.port());
        QCOMPARE(WebRequest(boxes, trusting())("GET", url, "a=1&b=中"), QStringLiteral("ok"));
        QVERIFY(boxes.boxes.isEmpty());
        const std::string request = capture.request();
        const auto headEnd = request.find("\r\n\r\n");
        QVERIFY(headEnd != std::string::npos);
        const QByteArray head = QByteArray::fromStdString(request.substr(0, headEnd)).toLower();
        // Both the head and the expected text are lower-case, so only the method, path and version
        // are checked, not their case.
        QVERIFY2(head.startsWith("get /api http/1.1\r\n"), head.constData());
        QVERIFY2(!head.contains("\r\ncontent-type:"), head.constData());
        // The body must come through byte for byte after the blank line, even on a GET.
        QCOMPARE(QString::fromStdString(request.substr(headEnd + 4)), QStringLiteral("a=1&b=中"));
    }

    // Only status 200 yields the body; every other status shows its code.
    void statusRule_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("result");
        QTest::addColumn<std::optional<ShownBox>>("box");
        // Builds the expected box for a non-200 status: the code in the text, kTitle, Information
        // style.
        const auto codeBox = [](int code) {
            return std::optional<ShownBox>(ShownBox{QStringLiteral("Http错误代码:%1").arg(code),
                                                    kTitle, BoxStyle::Information});
        };
        QTest::newRow("200 with text") << 200 << QByteArray(R"({"id":"视频"})")
                                       << R"({"id":"视频"})" << std::optional<ShownBox>();
        // The expected result drops the three leading UTF-8 byte-order-mark bytes.
        QTest::newRow("200 with byte-order mark")
            << 200 << QByteArray("\xEF\xBB\xBF{}") << "{}" << std::optional<ShownBox>();
        QTest::newRow("200 empty") << 200 << QByteArray() << "" << std::optional<ShownBox>();
        // Success codes other than 200 still give empty text and a box with the code.
        QTest::newRow("201") << 201 << QByteArray("created") << "" << codeBox(201);
        QTest::newRow("204") << 204 << QByteArray() << "" << codeBox(204);
        QTest::newRow("404") << 404 << QByteArray("not here") << "" << codeBox(404);
        QTest::newRow("500") << 500 << QByteArray("oops") << "" << codeBox(500);
    }
    void statusRule() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, result);
        QFETCH(std::optional<ShownBox>, box);
        TestServer server;
        server.server().Get("/api", [&](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            // A 204 reply gets no content, since it carries no body.
            if (status != 204)
                res.set_content(reply.toStdString(), "application/json");
        });
        server.start();

        RecordingMessageSink boxes;
        QCOMPARE(WebRequest(boxes, trusting())("GET", server.url("/api"), ""), result);
        QCOMPARE(boxes.boxes.size(), box ? 1 : 0);
        if (box)
            QCOMPARE(boxes.boxes.first(), *box);
    }

    // Every failure shows one "错误原因:" box with the description and gives empty text.
    void failures_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("boxStart");
        QTest::newRow("refused port")
            << "refused" << QStringLiteral("错误原因:无法与服务器建立连接（");
        QTest::newRow("server stalls") << "stall" << QStringLiteral("错误原因:等待服务器数据超时");
        QTest::newRow("reply too large")
            << "large" << QStringLiteral("错误原因:服务器返回的数据过大（超过 10 字节）");
        // Without the test CA only the system store is asked, which must refuse.
        QTest::newRow("untrusted certificate")
            << "untrusted" << QStringLiteral("错误原因:服务器证书验证失败（");
        QTest::newRow("malformed address")
            << "malformed" << QStringLiteral("错误原因:网址格式不正确");
    }
    void failures() {
        QFETCH(QString, what);
        QFETCH(QString, boxStart);
        TestServer server;
        Gate release;
        // The handler always sends 11 bytes, one more than the maxReplyBytes of 10 in the "large"
        // row.
        server.server().Get("/api", [&](const httplib::Request&, httplib::Response& res) {
            // The test never opens this gate, so the 300 ms stallTimeout expires before any reply.
            if (what == "stall")
                release.wait();
            res.set_content("0123456789+", "text/plain");
        });
        server.start();
        // The URL is taken before the changes below, so the "refused" row still aims at the
        // now-closed port.
        QString url = server.url("/api");
        auto options = trusting();
        // Each row changes exactly one thing from an otherwise working request.
        if (what == "refused")
            server.stop(); // nothing listens on the port any more
        else if (what == "stall")
            options.stallTimeout = 300ms;
        else if (what == "large")
            options.maxReplyBytes = 10;
        else if (what == "untrusted")
            options.caFile.clear();
        else if (what == "malformed")
            url = QStringLiteral("https://");

        RecordingMessageSink boxes;
        QCOMPARE(WebRequest(boxes, options)("GET", url, ""), QString());
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes.first().text.startsWith(boxStart),
                 qPrintable(boxes.boxes.first().text));
        QCOMPARE(boxes.boxes.first().title, kTitle);
        QCOMPARE(boxes.boxes.first().style, BoxStyle::Information);
    }

    void redirectFollowed() {
        TestServer server;
        server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
            // Passing requires WebRequest to follow the redirect, since only a final 200 yields
            // text.
            res.set_redirect("/new");
        });
        server.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("moved here", "text/plain");
        });
        server.start();
        RecordingMessageSink boxes;
        QCOMPARE(WebRequest(boxes, trusting())("GET", server.url("/old"), ""),
                 QStringLiteral("moved here"));
        QVERIFY(boxes.boxes.isEmpty());
    }

    // The second call carries nothing of the first: no header, body, cookie or status.
    void callsShareNothing() {
        TestServer server;
        Seen first;
        Seen second;
        server.server().Post("/first", [&](const httplib::Request& req, httplib::Response& res) {
            record(first, req);
            // The cookie and the 404 of the first reply must not leak into the second call; the
            // 404 produces the only box.
            res.set_header("Set-Cookie", "session=1; Path=/");
            res.status = 404;
        });
        server.server().Get("/second", [&](const httplib::Request& req, httplib::Response& res) {
            record(second, req);
            res.set_content("fresh", "text/plain");
        });
        server.start();

        RecordingMessageSink boxes;
        // One const WebRequest object serves both calls, so anything kept between calls would show
        // up in `second`.
        const WebRequest request(boxes, trusting());
        QCOMPARE(request("POST", server.url("/first"), "a=1"), QString());
        QCOMPARE(request("GET", server.url("/second"), ""), QStringLiteral("fresh"));

        QCOMPARE(first.method, "POST");
        QCOMPARE(second.method, "GET");
        QVERIFY(!second.contentType);
        QVERIFY(second.body.empty());
        QVERIFY(!second.cookie);
        QCOMPARE(boxes.boxes.size(), 1); // the 404 of the first call only
    }

    // The UI thread serves its timers while the request waits for the server:
    // here the server only answers once a UI-thread timer has fired.
    void uiThreadServesEventsDuringRequest() {
        TestServer server;
        Gate timerFired;
        server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            // The handler waits up to 3 s for the timer. If WebRequest blocked this thread without
            // running its events, the 50 ms single-shot timer could not fire, and the reply would
            // read "ui thread blocked".
            res.set_content(timerFired.wait(3s) ? "served while waiting" : "ui thread blocked",
                            "text/plain");
        });
        server.start();
        // The timer belongs to the test thread, so it can fire only while WebRequest runs that
        // thread's events.
        QTimer::singleShot(50ms, [&] { timerFired.open(); });
        RecordingMessageSink boxes;
        QCOMPARE(WebRequest(boxes, trusting())("GET", server.url("/slow"), ""),
                 QStringLiteral("served while waiting"));
    }

    // At shutdown a cancelled request ends quietly.
    void cancelledRequestShowsNoBox() {
        TestServer server;
        server.server().Get("/api", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("late", "text/plain");
        });
        server.start();
        std::stop_source stop;
        // The stop is requested before the call, so the request is already cancelled; the expected
        // outcome is empty text and no box.
        stop.request_stop();
        auto options = trusting();
        options.cancel = stop.get_token();
        RecordingMessageSink boxes;
        QCOMPARE(WebRequest(boxes, options)("GET", server.url("/api"), ""), QString());
        QVERIFY(boxes.boxes.isEmpty());
    }
};

// A QCoreApplication without a GUI is enough for the event loop and the timers these tests need.
QTEST_GUILESS_MAIN(TestWebRequest)
#include "tst_WebRequest.moc"
