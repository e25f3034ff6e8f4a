#include "app/WebRequest.h"

#include "support/Gate.h"
#include "support/RawServers.h"
#include "support/RecordingMessageSink.h"
#include "support/TestServer.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace zubrik;
using namespace zubrik::test;

Q_DECLARE_METATYPE(std::optional<ShownBox>)

namespace {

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
    std::string agent;
    std::string accept;
};

void record(Seen& seen, const httplib::Request& req) {
    seen.method = req.method;
    if (req.has_header("Content-Type"))
        seen.contentType = req.get_header_value("Content-Type");
    if (req.has_header("Cookie"))
        seen.cookie = req.get_header_value("Cookie");
    seen.body = req.body;
    seen.agent = req.get_header_value("User-Agent");
    seen.accept = req.get_header_value("Accept");
}

} // namespace

class TestWebRequest : public QObject {
    Q_OBJECT
private slots:
    // Only the exact text "GET" gives a GET without a body type; every other
    // method text gives a form POST. The body goes out either way, and so do
    // the agent and Accept header of the request object the APIs know.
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
        if (sentAsGet)
            QVERIFY2(!seen.contentType, seen.contentType.value_or("").c_str());
        else
            QCOMPARE(seen.contentType.value_or("(none)"), "application/x-www-form-urlencoded");
        QCOMPARE(QString::fromStdString(seen.body), body);
        QCOMPARE(seen.agent, "Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)");
        QCOMPARE(seen.accept, "*/*");
    }

    // The test server ignores bodies of GET requests, so this one reads the
    // raw request off a plain socket; the head carries each header once.
    void getCarriesItsBody() {
        RawServer server([](const RawRequest&, int) {
            return RawAnswer{zubrik::test::rawReply(200, {}, "ok")};
        });
        RecordingMessageSink boxes;
        QCOMPARE(WebRequest(boxes, trusting())("GET", server.url("/api"), "a=1&b=中"),
                 QStringLiteral("ok"));
        QVERIFY(boxes.boxes.isEmpty());
        const std::vector<RawRequest> requests = server.requests();
        QCOMPARE(requests.size(), size_t(1));
        const QByteArray head = QByteArray::fromStdString(requests[0].head).toLower();
        QVERIFY2(head.startsWith("get /api http/1.1\r\n"), head.constData());
        QVERIFY2(!head.contains("\r\ncontent-type:"), head.constData());
        QCOMPARE(head.count("\r\nuser-agent:"), 1);
        QCOMPARE(head.count("\r\naccept:"), 1);
        QCOMPARE(QString::fromStdString(requests[0].body), QStringLiteral("a=1&b=中"));
    }

    // Only status 200 yields the body; every other status shows its code.
    void statusRule_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("result");
        QTest::addColumn<std::optional<ShownBox>>("box");
        const auto codeBox = [](int code) {
            return std::optional<ShownBox>(ShownBox{QStringLiteral("Http错误代码:%1").arg(code),
                                                    kTitle, BoxStyle::Information});
        };
        QTest::newRow("200 with text") << 200 << QByteArray(R"({"id":"视频"})")
                                       << R"({"id":"视频"})" << std::optional<ShownBox>();
        QTest::newRow("200 with byte-order mark")
            << 200 << QByteArray("\xEF\xBB\xBF{}") << "{}" << std::optional<ShownBox>();
        QTest::newRow("200 empty") << 200 << QByteArray() << "" << std::optional<ShownBox>();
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
        server.server().Get("/api", [&](const httplib::Request&, httplib::Response& res) {
            if (what == "stall")
                release.wait();
            res.set_content("0123456789+", "text/plain");
        });
        server.start();
        QString url = server.url("/api");
        auto options = trusting();
        if (what == "refused")
            server.stop(); // nothing listens on the port any more
        else if (what == "stall")
            options.stallLimit = 300ms;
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

    // Sending the request and receiving the reply each end within the phase
    // limit as a whole: a reply that drips a byte every 200 ms, never silent
    // for the stall limit, ends at the phase limit with the box a timeout
    // gives, long before its last byte; a slow reply that is whole within
    // the limit is taken.
    void phaseLimit_data() {
        QTest::addColumn<bool>("drips");
        QTest::newRow("drips past the limit") << true;
        QTest::newRow("slow but whole within the limit") << false;
    }
    void phaseLimit() {
        QFETCH(bool, drips);
        const std::string body = R"({"id":"视频"})";
        RawServer server([&](const RawRequest&, int) {
            RawAnswer answer{rawReply(200, {"Content-Type: application/json"}, body)};
            // About 15 s a byte at a time, or about 0.6 s in four pieces.
            answer.piece = drips ? 1 : answer.bytes.size() / 4 + 1;
            answer.pause = 200ms;
            return answer;
        });
        auto options = trusting();
        options.phaseLimit = 2s;
        options.stallLimit = 10s;
        RecordingMessageSink boxes;
        QElapsedTimer clock;
        clock.start();
        const QString result = WebRequest(boxes, options)("GET", server.url("/api"), "");
        const qint64 took = clock.elapsed();
        if (!drips) {
            QCOMPARE(result, QString::fromStdString(body));
            QVERIFY(boxes.boxes.isEmpty());
            return;
        }
        QCOMPARE(result, QString());
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first(), (ShownBox{QStringLiteral("错误原因:等待服务器数据超时"),
                                                kTitle, BoxStyle::Information}));
        // Not before the limit, and about at it rather than at the last byte.
        QVERIFY2(took >= 1900 && took < 6000, qPrintable(QString::number(took)));
    }

    // A request that starts at https follows redirects to https only: a
    // redirect to http is a failure with its own box, and nothing reaches the
    // plain server. Between two http addresses redirects are followed.
    void redirects_data() {
        QTest::addColumn<bool>("startSecure");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("result");
        QTest::newRow("https to https") << true << "/to-https"
                                        << "over https";
        QTest::newRow("http to http") << false << "/to-http"
                                      << "over http";
        QTest::newRow("https to http refused") << true << "/to-http" << QString();
    }
    void redirects() {
        QFETCH(bool, startSecure);
        QFETCH(QString, path);
        QFETCH(QString, result);
        std::atomic<int> plainHits{0}; // outlives the servers' threads
        TestServer https;
        TestServer http(TestServer::Scheme::Http);
        for (TestServer* s : {&https, &http}) {
            s->server().Get(
                "/api", [s, &http, &plainHits](const httplib::Request&, httplib::Response& res) {
                    if (s == &http)
                        ++plainHits;
                    res.set_content(s == &http ? "over http" : "over https", "application/json");
                });
            s->server().Get("/to-https", [&https](const httplib::Request&, httplib::Response& res) {
                res.set_redirect(https.origin() + "/api");
            });
            s->server().Get("/to-http", [&http](const httplib::Request&, httplib::Response& res) {
                res.set_redirect(http.origin() + "/api");
            });
        }
        https.start();
        http.start();

        RecordingMessageSink boxes;
        const TestServer& first = startSecure ? https : http;
        QCOMPARE(WebRequest(boxes, trusting())("GET", first.url(path.toStdString()), ""), result);
        if (!result.isEmpty()) {
            QVERIFY(boxes.boxes.isEmpty());
            return;
        }
        QCOMPARE(plainHits, 0);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first(),
                 (ShownBox{QStringLiteral("错误原因:服务器把请求转到了不加密的地址（%1）")
                               .arg(http.url("/api")),
                           kTitle, BoxStyle::Information}));
    }

    // The second call carries nothing of the first: no header, body, cookie or status.
    void callsShareNothing() {
        TestServer server;
        Seen first;
        Seen second;
        server.server().Post("/first", [&](const httplib::Request& req, httplib::Response& res) {
            record(first, req);
            res.set_header("Set-Cookie", "session=1; Path=/");
            res.status = 404;
        });
        server.server().Get("/second", [&](const httplib::Request& req, httplib::Response& res) {
            record(second, req);
            res.set_content("fresh", "text/plain");
        });
        server.start();

        RecordingMessageSink boxes;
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
            res.set_content(timerFired.wait(3s) ? "served while waiting" : "ui thread blocked",
                            "text/plain");
        });
        server.start();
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
        stop.request_stop();
        auto options = trusting();
        options.cancel = stop.get_token();
        RecordingMessageSink boxes;
        QCOMPARE(WebRequest(boxes, options)("GET", server.url("/api"), ""), QString());
        QVERIFY(boxes.boxes.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWebRequest)
#include "tst_WebRequest.moc"
