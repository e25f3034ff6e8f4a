// A list of links through the real window: share links pasted one per line
// into Text1 and parsed by Command1 against a local HTTPS server, and a
// result box of several addresses downloaded by Command3 and opened by
// Command2. A single link goes today's way: the other road tests keep it.
#include "app/AppShutdown.h"
#include "app/DownloadStrip.h"
#include "app/Form1.h"
#include "app/MainWiring.h"

#include "support/FolderFiles.h"
#include "support/Gate.h"
#include "support/RecordingMessageSink.h"
#include "support/ServedBody.h"
#include "support/TestServer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <mutex>

using namespace zubrik;
using namespace zubrik::test;

namespace {

const QString kFeedId = QStringLiteral("4812737417352087553");

QString videoOf(const std::string& id) {
    return QStringLiteral("https://video.example/%1.mp4").arg(QString::fromStdString(id));
}

// Records what it is handed; `works` false plays a desktop without a browser.
struct RecordingOpener : UrlOpener {
    bool open(const QUrl& url) override {
        opened << url.toString();
        return works;
    }
    QStringList opened;
    bool works = true;
};

using zubrik::test::readAll;

} // namespace

class TestLinkList : public QObject {
    Q_OBJECT

    // The whole window against one server that plays both services and the
    // video host. Item ID "404" answers 404; item ID "held" waits for
    // `answerGate`; /slow.mp4 sends half its body and waits for `slowGate`.
    struct Road {
        TestServer server;
        Gate answerGate; // after the server: they open before it stops
        Gate slowGate;
        std::atomic<bool> heldArrived{false};
        std::string body = bodyOf(200 * 1024 + 3);
        QTemporaryDir folder;
        RecordingMessageSink messages;
        AppShutdown shutdown;
        std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
        Form1 form;
        std::unique_ptr<MainWiring> wiring;
        std::mutex seenLock;
        QStringList seenIds; // the IDs the API was asked about, in order

        Road() {
            server.server().Get("/bds/webapi/item/detail/", [this](const httplib::Request& req,
                                                                   httplib::Response& res) {
                const std::string id = req.get_param_value("item_id");
                remember(id);
                if (id == "404") {
                    res.status = 404;
                    return;
                }
                if (id == "held") {
                    heldArrived = true;
                    answerGate.wait();
                }
                res.set_content(R"({"data":{"item":{"item_id_str":")" + id +
                                    R"(","origin_video_download":{"url_list":[{"url":")" +
                                    videoOf(id).toStdString() + R"("}]}}}})",
                                "application/json");
            });
            server.server().Get(
                "/api/feed/show.json", [this](const httplib::Request& req, httplib::Response& res) {
                    const std::string id = req.get_param_value("feed_id");
                    remember(id);
                    res.set_content(R"({"data":{"feed_id":")" + id + R"(","media":{"url":")" +
                                        videoOf(id).toStdString() + R"("}}})",
                                    "application/json");
                });
            server.server().Get("/video.mp4",
                                [this](const httplib::Request&, httplib::Response& res) {
                                    serveBody(res, body, "video/mp4");
                                });
            server.server().Get(
                "/slow.mp4", [this](const httplib::Request&, httplib::Response& res) {
                    serveBody(res, body, "video/mp4", body.size() / 2,
                              [this] { return !slowGate.wait(std::chrono::milliseconds(0)); });
                });
            server.start();
            WiringOptions options;
            options.hosts = {QString::fromStdString(server.hostPort()),
                             QStringLiteral("localhost:%1").arg(server.port())};
            options.web.caFile = TestServer::caFile();
            options.download.caFile = TestServer::caFile();
            options.programFolder = folder.path();
            options.clock = [] { return QTime(21, 5, 7); };
            options.opener = opener;
            wiring = std::make_unique<MainWiring>(form, messages, shutdown, std::move(options));
            form.show();
        }
        void remember(const std::string& id) {
            std::lock_guard lock(seenLock);
            seenIds << QString::fromStdString(id);
        }
        QStringList ids() {
            std::lock_guard lock(seenLock);
            return seenIds;
        }
        QString itemLink(const QString& id) const {
            return QStringLiteral("https://%1/item/%2?app_id=1319")
                .arg(QString::fromStdString(server.hostPort()), id);
        }
        QString feedLink(const QString& id) const {
            return QStringLiteral("https://localhost:%1/share?feed_id=%2&root_id=1")
                .arg(server.port())
                .arg(id);
        }
        // As the user does it: the text on the clipboard, Ctrl+V in Text1.
        void paste(const QString& text) {
            QApplication::clipboard()->setText(text);
            form.Text1()->selectAll();
            QTest::keyClick(form.Text1(), Qt::Key_V, Qt::ControlModifier);
        }
        void clickParse() { QTest::mouseClick(form.Command1(), Qt::LeftButton); }
        void download(const QStringList& paths) {
            QStringList lines;
            for (const QString& path : paths)
                lines << server.url(path.toStdString());
            form.Text2()->setPlainText(lines.join(QLatin1Char('\n')));
            QTest::mouseClick(form.Command3(), Qt::LeftButton);
        }
        QString file(const QString& name) const { return QDir(folder.path()).filePath(name); }
        QStringList files() const {
            return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        }
        // The strip's menu entry that stops the download of file `name`.
        QAction* stopEntry(const QString& name) const {
            for (QAction* action : form.downloadStrip()->actions())
                if (action->text().startsWith(QStringLiteral("停止：") + name + QLatin1Char(' ')))
                    return action;
            return nullptr;
        }
    };

private slots:
    // A pasted list of item and feed links, blank and padded lines among
    // them: each link is asked for in order, the button counting while the
    // window goes on serving events; the result box lists the addresses of
    // those that worked, and one box names each failed link with its reason.
    void pastedListResolvesEachLink() {
        Road road;
        const QString noId = QStringLiteral("https://%1/share/video")
                                 .arg(QString::fromStdString(road.server.hostPort()));
        const QStringList links{road.itemLink(QStringLiteral("111")), road.feedLink(kFeedId),
                                road.itemLink(QStringLiteral("404")), noId,
                                road.itemLink(QStringLiteral("held"))};
        road.paste(links[0] + QStringLiteral("\r\n  ") + links[1] + QStringLiteral("\n\n") +
                   links[2] + QStringLiteral("\n") + links[3] + QStringLiteral(" \n") + links[4] +
                   QStringLiteral("\n"));
        // The paste keeps its line breaks in the box's text.
        QCOMPARE(road.form.Text1()->text().count(QLatin1Char('\n')), 6);

        QString captionWhileHeld;
        QTimer watch; // runs only while the UI thread serves events
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (road.heldArrived && captionWhileHeld.isEmpty()) {
                captionWhileHeld = road.form.Command1()->text();
                road.answerGate.open();
            }
        });
        watch.start(10);
        QStringList captionsAtBox;
        road.messages.onShow = [&](const ShownBox&) {
            captionsAtBox << road.form.Command1()->text();
        };
        road.clickParse();

        QCOMPARE(captionWhileHeld, QStringLiteral("解析 5/5"));
        QCOMPARE(road.ids(), (QStringList{QStringLiteral("111"), kFeedId, QStringLiteral("404"),
                                          QStringLiteral("held")}));
        QCOMPARE(road.form.Text2()->toPlainText(),
                 QStringList({videoOf("111"), videoOf(kFeedId.toStdString()), videoOf("held")})
                     .join(QLatin1Char('\n')));
        const QList<ShownBox> expected{{QStringLiteral("2个链接解析失败：\n\n") + links[2] +
                                            QStringLiteral("\nHttp错误代码:404\n\n") + noId +
                                            QStringLiteral("\n请输入正确的需要解析地址"),
                                        QStringLiteral("解析失败"), BoxStyle::Plain}};
        QCOMPARE(road.messages.boxes, expected);
        QCOMPARE(captionsAtBox, QStringList{QStringLiteral("解析 5/5")});
        QCOMPARE(road.form.Command1()->text(), QStringLiteral("解析完成"));
        QCOMPARE(road.form.windowTitle(), QStringLiteral("Z解析/item_id：held"));
    }

    // Text that is not a list of links only, whatever its lines, is read as
    // one link, as before: the item host anywhere wins, and its ID is cut
    // from the whole text.
    void textThatIsNoListIsOneLink_data() {
        QTest::addColumn<QString>("text"); // ITEM and FEED stand for the links
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<int>("boxes");
        QTest::newRow("item and feed link on one line")
            << QStringLiteral("ITEM FEED") << QStringList{QStringLiteral("111")} << 0;
        QTest::newRow("a line that is no link")
            << QStringLiteral("FEED\nITEM\nsee you") << QStringList{QStringLiteral("111")} << 0;
        QTest::newRow("one link and a blank line")
            << QStringLiteral("\nFEED\n") << QStringList{kFeedId} << 0;
        QTest::newRow("no link on any line") << QStringLiteral("see\nyou") << QStringList{} << 1;
    }
    void textThatIsNoListIsOneLink() {
        QFETCH(QString, text);
        QFETCH(QStringList, asked);
        QFETCH(int, boxes);
        Road road;
        road.form.Text1()->setText(
            text.replace(QStringLiteral("ITEM"), road.itemLink(QStringLiteral("111")))
                .replace(QStringLiteral("FEED"), road.feedLink(kFeedId)));
        road.clickParse();
        QCOMPARE(road.ids(), asked);
        QCOMPARE(road.messages.boxes.size(), boxes);
        if (!asked.isEmpty())
            QCOMPARE(road.form.Text2()->toPlainText(), videoOf(asked[0].toStdString()));
    }

    // Two addresses, one click: two files named apart from the start, each
    // in the strip while it runs, and one box once both are saved.
    void listDownloadsIntoNamedFilesWithOneBox() {
        Road road;
        road.download({QStringLiteral("/slow.mp4"), QStringLiteral("/slow.mp4")});
        QTRY_VERIFY(road.stopEntry(QStringLiteral("21_05_07.mp4")) != nullptr &&
                    road.stopEntry(QStringLiteral("21_05_07 (2).mp4")) != nullptr);
        QCOMPARE(road.form.Command3()->text(), QStringLiteral("下载中.."));
        road.slowGate.open();

        QTRY_COMPARE(road.form.Command3()->text(), QStringLiteral("下载成功"));
        const QString first = road.file(QStringLiteral("21_05_07.mp4"));
        const QString second = road.file(QStringLiteral("21_05_07 (2).mp4"));
        QCOMPARE(road.messages.boxes,
                 (QList<ShownBox>{{QStringLiteral("下载完成，已下载2个文件到：") +
                                       QDir::toNativeSeparators(road.folder.path()),
                                   QStringLiteral("下载成功"), BoxStyle::Plain,
                                   first + QLatin1Char('\n') + second}}));
        QCOMPARE(readAll(first), QByteArray::fromStdString(road.body));
        QCOMPARE(readAll(second), QByteArray::fromStdString(road.body));
        QCOMPARE(road.files(),
                 (QStringList{QStringLiteral("21_05_07 (2).mp4"), QStringLiteral("21_05_07.mp4")}));
    }

    // One download of the list fails: one Error box once all have ended,
    // every download in its details, the failure with its address and
    // reason. A name already taken in the folder is passed over.
    void failureInAListGivesOneErrorBox() {
        Road road;
        {
            QFile taken(road.file(QStringLiteral("21_05_07.mp4")));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        road.download({QStringLiteral("/video.mp4"), QStringLiteral("/missing.mp4")});

        QTRY_COMPARE(road.form.Command3()->text(), QStringLiteral("下载失败"));
        QCOMPARE(road.messages.boxes,
                 (QList<ShownBox>{{QStringLiteral("2个文件中有1个下载失败，请重试！"),
                                   QStringLiteral("Error"), BoxStyle::Plain,
                                   QStringLiteral("21_05_07 (2).mp4：已保存\n21_05_07 (3).mp4（") +
                                       road.server.url("/missing.mp4") +
                                       QStringLiteral("）：服务器返回 HTTP 404")}}));
        QCOMPARE(readAll(road.file(QStringLiteral("21_05_07 (2).mp4"))),
                 QByteArray::fromStdString(road.body));
    }

    // Stopped downloads of a list count as neither saved nor failed: a list
    // stopped whole shows no box, one partly stopped reports what was saved.
    void stoppedDownloadsOfAList() {
        Road road;
        QSignalSpy finished(&road.wiring->downloads(), &DownloadCommand::finished);
        road.download({QStringLiteral("/slow.mp4"), QStringLiteral("/slow.mp4")});
        QTest::mouseClick(road.form.downloadStrip()->stopButton(), Qt::LeftButton);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(road.form.Command3()->text(), QStringLiteral("下载已停止"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{});

        road.download({QStringLiteral("/slow.mp4"), QStringLiteral("/slow.mp4")});
        const QString second = QStringLiteral("21_05_07 (2).mp4");
        QTRY_VERIFY(road.stopEntry(second) != nullptr);
        road.stopEntry(second)->trigger();
        QTRY_VERIFY(road.stopEntry(second) == nullptr); // it has ended
        road.slowGate.open();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(road.messages.boxes,
                 (QList<ShownBox>{{QStringLiteral("下载完成，已下载1个文件到：") +
                                       QDir::toNativeSeparators(road.folder.path()) +
                                       QStringLiteral("（1个已停止）"),
                                   QStringLiteral("下载成功"), BoxStyle::Plain,
                                   road.file(QStringLiteral("21_05_07.mp4"))}}));
        QCOMPARE(road.form.Command3()->text(), QStringLiteral("下载成功"));
        QCOMPARE(road.files(), QStringList{QStringLiteral("21_05_07.mp4")});
    }

    // 访问 on several lines opens each address; a desktop without a
    // browser is told once, in the strip.
    void openGoesToEachAddress() {
        Road road;
        road.form.Text2()->setPlainText(
            QStringLiteral("https://video.example/1.mp4\n\n  http://video.example/2.mp4\n"));
        QTest::mouseClick(road.form.Command2(), Qt::LeftButton);
        QCOMPARE(road.opener->opened, (QStringList{QStringLiteral("https://video.example/1.mp4"),
                                                   QStringLiteral("http://video.example/2.mp4")}));

        road.opener->works = false;
        road.opener->opened.clear();
        QTest::mouseClick(road.form.Command2(), Qt::LeftButton);
        QCOMPARE(road.opener->opened.size(), 1);
        QCOMPARE(road.form.progressLabel()->text(), QStringLiteral("没有可用的浏览器"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{});
    }
};

QTEST_MAIN(TestLinkList)
#include "tst_LinkList.moc"
