// The parse road through the real window: share link in Text1, a click on
// Command1, a real HTTPS exchange with a local server, the reply evaluated
// and the video address in Text2.
#include "app/Form1.h"
#include "app/AppShutdown.h"
#include "app/MainWiring.h"

#include "support/Gate.h"
#include "support/RecordingMessageSink.h"
#include "support/TestServer.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "support/XDisplay.h" // after Qt's headers

using zubrik::BoxStyle;
using zubrik::Form1;
using zubrik::MainWiring;
using zubrik::WiringOptions;
using zubrik::test::Gate;
using zubrik::test::RecordingMessageSink;
using zubrik::test::ShownBox;
using zubrik::test::TestServer;

namespace {

const QString kItemId = QStringLiteral("6722937568188438787");
const QString kVideo = QStringLiteral("https://video.example/v/6722937568188438787.mp4");
const QString kItemMismatch = QStringLiteral(
    "item_id_str内容与item_id内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin");

std::string itemReply(const QString& echo, const QString& url) {
    return QStringLiteral(R"({"status_code":0,"data":{"item":{"item_id_str":"%1",)"
                          R"("origin_video_download":{"url_list":[{"url":"%2"}]}}}})")
        .arg(echo, url)
        .toStdString();
}

// Set in the child run of the closing test.
const char* const kChildVariable = "ZUBRIK_TEST_CLOSING_CHILD";

} // namespace

class TestParseRoad : public QObject {
    Q_OBJECT

    struct Road {
        TestServer server;
        Gate answerGate; // after the server: opens before the server stops
        std::atomic<bool> holdAnswer{false};
        std::atomic<bool> requestArrived{false};
        std::atomic<int> itemStatus{200};
        RecordingMessageSink messages;
        zubrik::AppShutdown shutdown; // closing really ends the process
        Form1 form;
        std::unique_ptr<MainWiring> wiring;
        std::mutex seenLock;
        QStringList seenTargets; // method and target of every request the server got

        Road() {
            auto remember = [this](const httplib::Request& req) {
                std::lock_guard lock(seenLock);
                seenTargets << QString::fromStdString(req.method + " " + req.target);
            };
            server.server().Get("/bds/webapi/item/detail/",
                                [this, remember](const httplib::Request& req, httplib::Response& res) {
                                    remember(req);
                                    requestArrived = true;
                                    if (holdAnswer)
                                        answerGate.wait();
                                    if (itemStatus != 200) {
                                        res.status = itemStatus;
                                        return;
                                    }
                                    res.set_content(itemReply(QString::fromStdString(req.get_param_value("item_id")), kVideo),
                                                    "application/json");
                                });
            server.server().Get("/api/feed/show.json",
                                [this, remember](const httplib::Request& req, httplib::Response& res) {
                                    remember(req);
                                    res.set_content(R"({"data":{"feed_id":")" + req.get_param_value("feed_id") +
                                                        R"(","media":{"url":"https://video.example/feed.mp4"}}})",
                                                    "application/json");
                                });
            server.start();
            WiringOptions options;
            // The item host as an address, the feed host as a name: both reach
            // the same server and its certificate names both.
            options.hosts = {QString::fromStdString(server.hostPort()),
                             QStringLiteral("localhost:%1").arg(server.port())};
            options.web.caFile = TestServer::caFile();
            wiring = std::make_unique<MainWiring>(form, messages, shutdown, std::move(options));
            form.show();
        }
        QString itemHost() const { return QString::fromStdString(server.hostPort()); }
        void clickParse() { QTest::mouseClick(form.Command1(), Qt::LeftButton); }
    };

#ifdef ZUBRIK_HAVE_X11
    // The child run, on its own X server: the window manager's close request
    // arrives while the request waits for its answer; it must end the program
    // there and then.
    static void closeWhileRequestWaits() {
        Road road;
        QVERIFY(QTest::qWaitForWindowExposed(&road.form));
        zubrik::test::DisplayPtr display(XOpenDisplay(nullptr));
        QVERIFY(display != nullptr);
        road.holdAnswer = true;
        road.form.Text1()->setText(Form1::sampleLink(road.itemHost()));
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!road.requestArrived)
                return;
            poll.stop();
            std::printf("request pending, closing\n");
            std::fflush(stdout);
            zubrik::test::requestClose(display.get(), static_cast<Window>(road.form.winId()));
        });
        poll.start(10);
        road.clickParse(); // returns only if the close was not served
        std::printf("parse returned\n");
        std::fflush(stdout);
        QFAIL("the close was not served while the request waited");
    }
#endif

private slots:
    void sampleLinkGivesTheVideoAddress() {
        Road road;
        road.form.Text1()->setText(Form1::sampleLink(road.itemHost()));
        road.clickParse();

        QCOMPARE(road.messages.boxes, QList<ShownBox>{});
        QCOMPARE(road.form.Text2()->toPlainText(), kVideo);
        QCOMPARE(road.form.Command1()->text(), QStringLiteral("解析完成"));
        QCOMPARE(road.form.windowTitle(), QStringLiteral("Z解析/item_id：") + kItemId);
        QCOMPARE(road.form.ContentId, kItemId);
        QCOMPARE(road.seenTargets, QStringList{QStringLiteral("GET /bds/webapi/item/detail/?item_id=") +
                                               kItemId + QStringLiteral("&source=share")});
    }

    void feedLinkGivesTheVideoAddress() {
        Road road;
        road.form.Text1()->setText(QStringLiteral("https://localhost:%1/share?feed_id=4812737417352087553&root_id=1&lang=zh")
                                       .arg(road.server.port()));
        road.clickParse();

        QCOMPARE(road.messages.boxes, QList<ShownBox>{});
        QCOMPARE(road.form.Text2()->toPlainText(), QStringLiteral("https://video.example/feed.mp4"));
        QCOMPARE(road.form.windowTitle(), QStringLiteral("M解析/feed_id：4812737417352087553"));
        QCOMPARE(road.form.Command1()->text(), QStringLiteral("解析完成"));
        QCOMPARE(road.seenTargets.size(), 1);
        QVERIFY(road.seenTargets[0].startsWith(
            QStringLiteral("GET /api/feed/show.json?feed_id=4812737417352087553&client_id=6996738379&version=8.2.0&")));
    }

    // The request's own box comes first, then the evaluator's; the caption
    // reads "解析Z" while they are open and "解析完成" at the end; Text2 keeps
    // the earlier result.
    void failedRequestGivesTwoBoxesInOrder() {
        Road road;
        road.form.Text2()->setPlainText(QStringLiteral("earlier result"));
        road.itemStatus = 404;
        QStringList captionsWhileOpen;
        road.messages.onShow = [&](const ShownBox&) { captionsWhileOpen << road.form.Command1()->text(); };
        road.form.Text1()->setText(Form1::sampleLink(road.itemHost()));
        road.clickParse();

        const QList<ShownBox> expected{
            {QStringLiteral("Http错误代码:404"), QStringLiteral("提示"), BoxStyle::Information},
            {kItemMismatch, QStringLiteral("错误"), BoxStyle::Plain},
        };
        QCOMPARE(road.messages.boxes, expected);
        QCOMPARE(captionsWhileOpen, (QStringList{QStringLiteral("解析Z"), QStringLiteral("解析Z")}));
        QCOMPARE(road.form.Command1()->text(), QStringLiteral("解析完成"));
        QCOMPARE(road.form.Text2()->toPlainText(), QStringLiteral("earlier result"));
    }

    void unrecognisedTextAfterSuccessChangesNothing() {
        Road road;
        road.form.Text1()->setText(Form1::sampleLink(road.itemHost()));
        road.clickParse();
        QCOMPARE(road.form.Text2()->toPlainText(), kVideo);
        const QString title = road.form.windowTitle();

        road.form.Text1()->setText(QStringLiteral("https://other.example/item/123?app_id=1"));
        road.clickParse();

        QCOMPARE(road.messages.boxes, (QList<ShownBox>{{QStringLiteral("请输入正确的需要解析地址"),
                                                        QStringLiteral("解析地址"), BoxStyle::Plain}}));
        QCOMPARE(road.form.windowTitle(), title);
        QCOMPARE(road.form.Command1()->text(), QStringLiteral("解析完成"));
        QCOMPARE(road.form.ContentId, kItemId);
        QCOMPARE(road.form.Text2()->toPlainText(), kVideo);
        QCOMPARE(road.seenTargets.size(), 1);
    }

    // Closing the window while a request waits ends the program at once,
    // abandoning the request. The program really ends, so this runs in a
    // child process: this same test program, started again for this test.
    void closingDuringRequestEndsTheProgram() {
#ifndef ZUBRIK_HAVE_X11
        QSKIP("built without Xlib");
#else
        if (qEnvironmentVariableIsSet(kChildVariable)) {
            closeWhileRequestWaits();
            return;
        }
        QProcess xserver;
        const QByteArray display = zubrik::test::startXvfb(xserver);
        if (display.isEmpty())
            QSKIP("Xvfb is not installed or did not start");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVariable, QStringLiteral("1"));
        env.insert("DISPLAY", QString::fromLatin1(display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("XAUTHORITY");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("closingDuringRequestEndsTheProgram")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(output.contains("request pending, closing"), output.constData());
        QVERIFY2(!output.contains("parse returned"), output.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        xserver.terminate();
        xserver.waitForFinished(5000);
#endif
    }
};

QTEST_MAIN(TestParseRoad)
#include "tst_ParseRoad.moc"
