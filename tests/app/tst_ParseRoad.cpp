// The parse road through the real window: share link in Text1, a click on
// Command1, a real HTTPS exchange with a local server, the reply evaluated
// and the video address in Text2. Input made while a parse waits is tested
// with real X input on a private X server.
#include "app/AppShutdown.h"
#include "app/Form1.h"
#include "app/MainWiring.h"
#include "platform/UrlOpener.h"
#include "platform/widgets/QtMessageSink.h"

#include "support/Gate.h"
#include "support/PrivateX.h"
#include "support/RecordingMessageSink.h"
#include "support/TestServer.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

// After Qt's headers; XTest before XDisplay.h, which undefines Xlib's
// clashing macros.
#ifdef ZUBRIK_HAVE_XTEST
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif
#include "support/XDisplay.h"

using namespace zubrik;
using namespace zubrik::test;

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

// Stands in for the browser.
struct RecordingOpener : zubrik::UrlOpener {
    QStringList opened;
    bool open(const QUrl& url) override {
        opened << url.toString();
        return true;
    }
};

// Runs each step once its condition holds, one after another, from a timer,
// so the steps go on while a command waits in its own event loop.
class Script {
public:
    Script() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            while (next_ < steps_.size() && steps_[next_].first()) {
                const std::size_t current = next_++;
                steps_[current].second();
            }
        });
    }
    void then(std::function<bool()> when, std::function<void()> act) {
        steps_.emplace_back(std::move(when), std::move(act));
    }
    void start() { timer_.start(10); }
    bool finished() const { return next_ == steps_.size(); }

private:
    QTimer timer_;
    std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps_;
    std::size_t next_ = 0;
};

// Sees the window-level input the program gets, before anything holds it;
// install it once the hold to be watched is in place.
struct InputWatch : QObject {
    int releases = 0;
    int keyReleases = 0;
    QPoint pointer{-1, -1}; // global, as of the last move
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!target->isWindowType())
            return false;
        if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        else if (event->type() == QEvent::KeyRelease)
            ++keyReleases;
        else if (event->type() == QEvent::MouseMove)
            pointer = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        return false;
    }
    bool pointerOver(const QWidget* w) const {
        return w->rect().contains(w->mapFromGlobal(pointer));
    }
};

#ifdef ZUBRIK_HAVE_XTEST
// Real pointer and keyboard input, made by the X server itself (XTest).
class FakeInput {
public:
    FakeInput() : display_(XOpenDisplay(nullptr)) {}
    bool ok() const { return display_ != nullptr; }
    void moveTo(const QWidget* w) {
        const QPoint p = w->mapToGlobal(w->rect().center());
        XTestFakeMotionEvent(display_.get(), -1, p.x(), p.y(), CurrentTime);
        XSync(display_.get(), False);
    }
    void click(const QWidget* w) {
        moveTo(w);
        XTestFakeButtonEvent(display_.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display_.get(), 1, False, CurrentTime);
        XSync(display_.get(), False);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), sym),
                          down ? True : False, CurrentTime);
        XSync(display_.get(), False);
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }
    void chord(KeySym modifier, KeySym sym) {
        key(modifier, true);
        tap(sym);
        key(modifier, false);
    }
    // Lower-case letters and digits: their key symbols are their codes.
    void type(const char* text) {
        for (const char* c = text; *c != 0; ++c)
            tap(static_cast<KeySym>(*c));
    }

private:
    zubrik::test::DisplayPtr display_;
};
#endif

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
        std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

        Road() {
            auto remember = [this](const httplib::Request& req) {
                std::lock_guard lock(seenLock);
                seenTargets << QString::fromStdString(req.method + " " + req.target);
            };
            server.server().Get(
                "/bds/webapi/item/detail/",
                [this, remember](const httplib::Request& req, httplib::Response& res) {
                    remember(req);
                    requestArrived = true;
                    if (holdAnswer)
                        answerGate.wait();
                    if (itemStatus != 200) {
                        res.status = itemStatus;
                        return;
                    }
                    res.set_content(
                        itemReply(QString::fromStdString(req.get_param_value("item_id")), kVideo),
                        "application/json");
                });
            server.server().Get("/api/feed/show.json", [this, remember](const httplib::Request& req,
                                                                        httplib::Response& res) {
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
            options.opener = opener;
            wiring = std::make_unique<MainWiring>(form, messages, shutdown, std::move(options));
            form.show();
        }
        QString itemHost() const { return QString::fromStdString(server.hostPort()); }
        void clickParse() { QTest::mouseClick(form.Command1(), Qt::LeftButton); }
    };

#ifdef ZUBRIK_HAVE_XTEST
    // The road on a real screen, driven by real input.
    struct LiveRoad : Road {
        FakeInput input;
        // Shows the window; true once it is active and input can be made.
        bool up() {
            form.showCentred();
            return QTest::qWaitForWindowActive(&form) && input.ok();
        }
    };
#endif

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
        QCOMPARE(road.seenTargets,
                 QStringList{QStringLiteral("GET /bds/webapi/item/detail/?item_id=") + kItemId +
                             QStringLiteral("&source=share")});
    }

    void feedLinkGivesTheVideoAddress() {
        Road road;
        road.form.Text1()->setText(
            QStringLiteral(
                "https://localhost:%1/share?feed_id=4812737417352087553&root_id=1&lang=zh")
                .arg(road.server.port()));
        road.clickParse();

        QCOMPARE(road.messages.boxes, QList<ShownBox>{});
        QCOMPARE(road.form.Text2()->toPlainText(),
                 QStringLiteral("https://video.example/feed.mp4"));
        QCOMPARE(road.form.windowTitle(), QStringLiteral("M解析/feed_id：4812737417352087553"));
        QCOMPARE(road.form.Command1()->text(), QStringLiteral("解析完成"));
        QCOMPARE(road.seenTargets.size(), 1);
        QVERIFY(road.seenTargets[0].startsWith(QStringLiteral(
            "GET "
            "/api/feed/"
            "show.json?feed_id=4812737417352087553&client_id=6996738379&version=8.2.0&")));
    }

    // The request's own box comes first, then the evaluator's; the caption
    // reads "解析Z" while they are open and "解析完成" at the end; Text2 keeps
    // the earlier result.
    void failedRequestGivesTwoBoxesInOrder() {
        Road road;
        road.form.Text2()->setPlainText(QStringLiteral("earlier result"));
        road.itemStatus = 404;
        QStringList captionsWhileOpen;
        road.messages.onShow = [&](const ShownBox&) {
            captionsWhileOpen << road.form.Command1()->text();
        };
        road.form.Text1()->setText(Form1::sampleLink(road.itemHost()));
        road.clickParse();

        const QList<ShownBox> expected{
            {QStringLiteral("Http错误代码:404"), QStringLiteral("提示"), BoxStyle::Information},
            {kItemMismatch, QStringLiteral("错误"), BoxStyle::Plain},
        };
        QCOMPARE(road.messages.boxes, expected);
        QCOMPARE(captionsWhileOpen,
                 (QStringList{QStringLiteral("解析Z"), QStringLiteral("解析Z")}));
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

        QCOMPARE(road.messages.boxes,
                 (QList<ShownBox>{{QStringLiteral("请输入正确的需要解析地址"),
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
        if (inPrivateXChild())
            return closeWhileRequestWaits();
        runInChildOnPrivateX([](const QByteArray& output) {
            QVERIFY2(output.contains("request pending, closing"), output.constData());
            QVERIFY2(!output.contains("parse returned"), output.constData());
        });
#endif
    }

    // Real clicks and keys, made through XTest on a private X server (built
    // without XTest, these tests are left out).
#ifdef ZUBRIK_HAVE_XTEST
    // A click on 访问 made while the parse waits for a slow reply, with the
    // pointer moved onto Text2 afterwards: the click acts once the parse is
    // over, on 访问, where it was made, and opens the parsed address once.
    void clickDuringSlowParseActsWhereMade() {
        if (!inPrivateXChild())
            return runInChildOnPrivateX();
        LiveRoad road;
        QVERIFY(road.up());
        road.holdAnswer = true;
        road.form.Text1()->setText(Form1::sampleLink(road.itemHost()));

        InputWatch watch;
        Script script;
        script.then([] { return true; }, [&] { road.input.click(road.form.Command1()); });
        script.then([&] { return road.requestArrived.load(); },
                    [&] {
                        qApp->installEventFilter(&watch);
                        road.input.click(road.form.Command2());
                        road.input.moveTo(road.form.Text2());
                    });
        script.then([&] { return watch.releases == 1 && watch.pointerOver(road.form.Text2()); },
                    [&] { road.answerGate.open(); });
        script.start();

        QTRY_COMPARE_WITH_TIMEOUT(road.opener->opened, QStringList{kVideo}, 10000);
        QVERIFY(script.finished());
        QCOMPARE(road.form.Command1()->text(), QStringLiteral("解析完成"));
        QTest::qWait(100); // a second delivery would have come by now
        QCOMPARE(road.opener->opened, QStringList{kVideo});
    }

    // A click on 访问, a click in Text1 and typing, all made while a parse
    // waits for a reply that ends in the 提示 and the 错误 box: none of it
    // acts while the boxes are open (the user presses their OK buttons), and
    // all of it acts after them.
    void inputDuringFailedParseActsAfterTheBoxes() {
        if (!inPrivateXChild())
            return runInChildOnPrivateX();
        LiveRoad road;
        QVERIFY(road.up());
        const QString earlier = QStringLiteral("https://video.example/earlier.mp4");
        const QString sample = Form1::sampleLink(road.itemHost());
        road.form.Text1()->setText(sample);
        road.form.Text2()->setPlainText(earlier);
        road.itemStatus = 404;
        road.holdAnswer = true;

        zubrik::QtMessageSink realBoxes(&road.form);
        QStringList log;
        int shown = 0;
        auto state = [&](const QString& what) {
            log << QStringLiteral("%1 Text1=%2 opened=%3")
                       .arg(what, road.form.Text1()->text() == sample ? QStringLiteral("sample")
                                                                      : road.form.Text1()->text())
                       .arg(road.opener->opened.size());
        };
        road.messages.onShow = [&](const ShownBox& box) {
            ++shown;
            state(box.title + QStringLiteral(" open"));
            realBoxes.show(box.text, box.title, box.style);
            state(box.title + QStringLiteral(" closed"));
        };
        auto boxUp = [&](int number) {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return shown == number && box != nullptr && box->windowHandle() != nullptr &&
                   box->windowHandle()->isExposed();
        };
        auto pressOk = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            road.input.click(box->button(QMessageBox::Ok));
        };

        InputWatch watch;
        Script script;
        script.then([] { return true; }, [&] { road.input.click(road.form.Command1()); });
        script.then([&] { return road.requestArrived.load(); },
                    [&] {
                        qApp->installEventFilter(&watch);
                        road.input.click(road.form.Command2());
                        road.input.click(road.form.Text1());
                        road.input.type("abc");
                    });
        script.then([&] { return watch.releases == 2 && watch.keyReleases == 3; },
                    [&] { road.answerGate.open(); });
        script.then([&] { return boxUp(1); }, pressOk);
        script.then([&] { return boxUp(2); }, pressOk);
        script.start();

        QTRY_COMPARE_WITH_TIMEOUT(road.form.Text1()->text(), QStringLiteral("abc"), 10000);
        QVERIFY(script.finished());
        QCOMPARE(log, (QStringList{
                          QStringLiteral("提示 open Text1=sample opened=0"),
                          QStringLiteral("提示 closed Text1=sample opened=0"),
                          QStringLiteral("错误 open Text1=sample opened=0"),
                          QStringLiteral("错误 closed Text1=sample opened=0"),
                      }));
        QCOMPARE(road.opener->opened, QStringList{earlier});
        QCOMPARE(road.form.Command1()->text(), QStringLiteral("解析完成"));
    }

    // The keyboard from the start: Ctrl+V replaces the selected sample link
    // (a paste in front of it would parse the sample's ID), keypad Enter on
    // the focused 解析 parses, Return on the focused 访问 opens.
    void keyboardFromTheStart() {
        if (!inPrivateXChild())
            return runInChildOnPrivateX();
        LiveRoad road;
        road.form.Text1()->setText(Form1::sampleLink(road.itemHost()));
        QVERIFY(road.up());
        const QString pasted =
            QStringLiteral("https://%1/item/1234567890123456789?app_id=1").arg(road.itemHost());
        QGuiApplication::clipboard()->setText(pasted);

        road.input.chord(XK_Control_L, XK_v);
        QTRY_COMPARE(road.form.Text1()->text(), pasted);
        road.input.tap(XK_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), road.form.Command1());
        road.input.tap(XK_KP_Enter);
        QTRY_COMPARE(road.form.Text2()->toPlainText(), kVideo);
        QCOMPARE(road.seenTargets,
                 QStringList{QStringLiteral(
                     "GET /bds/webapi/item/detail/?item_id=1234567890123456789&source=share")});
        QCOMPARE(road.opener->opened, QStringList{});

        road.input.tap(XK_Tab);
        road.input.tap(XK_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), road.form.Command2());
        road.input.tap(XK_Return);
        QTRY_COMPARE(road.opener->opened, QStringList{kVideo});
        QCOMPARE(road.seenTargets.size(), 1);
    }
#endif
};

QTEST_MAIN(TestParseRoad)
#include "tst_ParseRoad.moc"
