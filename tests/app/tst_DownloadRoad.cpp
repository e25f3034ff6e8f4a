// The download and open roads through the real window: a click on Command3
// fetches the address in Text2 from a local HTTPS server into a time-named
// file; Command2 hands the address to the (recorded) desktop handler.
#include "app/AppShutdown.h"
#include "app/Form1.h"
#include "app/MainWiring.h"

#include "support/Gate.h"
#include "support/RecordingMessageSink.h"
#include "support/ServedBody.h"
#include "support/TestServer.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>

using zubrik::BoxStyle;
using zubrik::Form1;
using zubrik::MainWiring;
using zubrik::WiringOptions;
using zubrik::test::Gate;
using zubrik::test::RecordingMessageSink;
using zubrik::test::ShownBox;
using zubrik::test::TestServer;

namespace {

const ShownBox kDone{QStringLiteral("下载完成，已下载到：程序同目录下以时间命名的文件。"),
                     QStringLiteral("下载成功"), BoxStyle::Plain};
const ShownBox kFailed{QStringLiteral("文件下载失败，请重试！"), QStringLiteral("Error"),
                       BoxStyle::Plain};

// Set in the child run of the closing test: the folder its downloads go to.
const char* const kChildFolderVariable = "ZUBRIK_TEST_CLOSING_CHILD_FOLDER";

class RecordingOpener : public zubrik::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestDownloadRoad : public QObject {
    Q_OBJECT

    struct Road;
    static void closeDuringDownloadInChild(const QString& folder);

    struct Road {
        TestServer server;
        Gate slowGate; // after the server: opens before the server stops
        std::atomic<bool> slowStarted{false};
        std::string body = zubrik::test::bodyOf(300 * 1024 + 17);
        QTemporaryDir scratch;
        QString folderPath;
        RecordingMessageSink messages;
        zubrik::AppShutdown shutdown; // closing really ends the process

        std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
        Form1 form;
        std::unique_ptr<MainWiring> wiring;

        explicit Road(QString folder = {})
            : folderPath(folder.isEmpty() ? scratch.path() : std::move(folder)) {
            server.server().Get("/video.mp4",
                                [this](const httplib::Request&, httplib::Response& res) {
                                    zubrik::test::serveBody(res, body, "video/mp4");
                                });
            // Sends half the body, then holds until the gate opens.
            server.server().Get(
                "/slow.mp4", [this](const httplib::Request&, httplib::Response& res) {
                    zubrik::test::serveBody(res, body, "video/mp4", body.size() / 2, [this] {
                        slowStarted = true;
                        return !slowGate.wait(std::chrono::milliseconds(0));
                    });
                });
            server.start();
            WiringOptions options;
            options.programFolder = folderPath;
            options.clock = [] { return QTime(21, 5, 7); };
            options.download.caFile = TestServer::caFile();
            options.opener = opener;
            wiring = std::make_unique<MainWiring>(form, messages, shutdown, std::move(options));
            form.show();
        }
        void download(const std::string& path) {
            form.Text2()->setPlainText(server.url(path));
            QTest::mouseClick(form.Command3(), Qt::LeftButton);
        }
        QStringList files() const {
            return QDir(folderPath).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        }
        QString file(const QString& name) const { return QDir(folderPath).filePath(name); }
    };

private slots:
    void successShowsTheBoxThenTheCaption() {
        Road road;
        QStringList captionsWhileOpen;
        road.messages.onShow = [&](const ShownBox&) {
            captionsWhileOpen << road.form.Command3()->text();
        };
        road.download("/video.mp4");
        QCOMPARE(road.form.Command3()->text(), QStringLiteral("下载中.."));

        QTRY_COMPARE(road.form.Command3()->text(), QStringLiteral("下载成功"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{kDone});
        QCOMPARE(captionsWhileOpen, QStringList{QStringLiteral("下载中..")});
        QCOMPARE(road.files(), QStringList{QStringLiteral("21_05_07.mp4")});
        QCOMPARE(readAll(road.file("21_05_07.mp4")), QByteArray::fromStdString(road.body));
        QVERIFY(road.form.progressLabel()->isHidden());
    }

    void failureShowsTheBoxThenTheCaption() {
        Road road;
        QStringList captionsWhileOpen;
        road.messages.onShow = [&](const ShownBox&) {
            captionsWhileOpen << road.form.Command3()->text();
        };
        road.download("/missing.mp4"); // 404

        QTRY_COMPARE(road.form.Command3()->text(), QStringLiteral("下载失败"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{kFailed});
        QCOMPARE(captionsWhileOpen, QStringList{QStringLiteral("下载中..")});
        QCOMPARE(road.files(), QStringList{});
    }

    // While the first download holds, the window still works: a second
    // click starts a second download with its own file, and the progress
    // display shows what runs.
    void secondDownloadDuringTheFirst() {
        Road road;
        road.download("/slow.mp4");
        QTRY_VERIFY(road.slowStarted.load());
        QTRY_VERIFY(road.form.progressLabel()->isVisible());

        road.download("/video.mp4");
        QTRY_COMPARE(road.messages.boxes.size(), 1);
        QCOMPARE(road.files().filter(QStringLiteral(".mp4")).filter(QRegularExpression("^\\d")),
                 QStringList{QStringLiteral("21_05_07.mp4")});

        road.slowGate.open();
        QTRY_COMPARE(road.messages.boxes.size(), 2);
        QCOMPARE(road.messages.boxes, (QList<ShownBox>{kDone, kDone}));
        QCOMPARE(road.files(),
                 (QStringList{QStringLiteral("21_05_07 (2).mp4"), QStringLiteral("21_05_07.mp4")}));
        QCOMPARE(readAll(road.file("21_05_07 (2).mp4")), QByteArray::fromStdString(road.body));
        QCOMPARE(readAll(road.file("21_05_07.mp4")), QByteArray::fromStdString(road.body));
        QTRY_VERIFY(road.form.progressLabel()->isHidden());
    }

    // Closing the window ends the program at once; the running download is
    // stopped first and its temporary file removed, with no box. The program
    // really ends, so this runs in a child process: this same test program,
    // started again for this one test.
    void closingDuringDownloadLeavesNoTemporaryFile() {
        if (qEnvironmentVariableIsSet(kChildFolderVariable)) {
            closeDuringDownloadInChild(qEnvironmentVariable(kChildFolderVariable));
            return;
        }
        QTemporaryDir folder;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildFolderVariable, folder.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("closingDuringDownloadLeavesNoTemporaryFile")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(output.contains("part file present, closing"), output.constData());
        QVERIFY2(!output.contains("close returned"), output.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    void openHandsOverOnlyWebAddresses() {
        Road road;
        const QStringList texts{QStringLiteral("https://video.example/v.mp4"),
                                QStringLiteral("file:///etc/passwd"),
                                QStringLiteral("/usr/bin/xterm"), QString()};
        for (const QString& text : texts) {
            road.form.Text2()->setPlainText(text);
            QTest::mouseClick(road.form.Command2(), Qt::LeftButton);
        }
        QCOMPARE(road.opener->opened, QStringList{QStringLiteral("https://video.example/v.mp4")});
        QCOMPARE(road.messages.boxes, QList<ShownBox>{});
        QCOMPARE(road.form.Command2()->text(), QStringLiteral("访问"));
    }
};

void TestDownloadRoad::closeDuringDownloadInChild(const QString& folder) {
    Road road(folder);
    road.download("/slow.mp4");
    QTRY_VERIFY(road.slowStarted.load());
    QTRY_VERIFY(!road.files().isEmpty()); // the hidden part file
    std::printf("part file present, closing\n");
    std::fflush(stdout);
    road.form.close(); // ends the process
    std::printf("close returned\n");
    std::fflush(stdout);
    QFAIL("closing the window did not end the program");
}

QTEST_MAIN(TestDownloadRoad)
#include "tst_DownloadRoad.moc"
