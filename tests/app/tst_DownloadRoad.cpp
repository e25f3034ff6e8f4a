// The download and open roads through the real window: a click on Command3
// fetches the address in Text2 from a local HTTPS server into a time-named
// file; Command2 hands the address to the (recorded) desktop handler. The
// ways the program ends run in child processes, since the process really
// ends: this same test program started again for one test, or the program.
#include "app/AppShutdown.h"
#include "app/DownloadStrip.h"
#include "app/Form1.h"
#include "app/MainWiring.h"

#include "platform/widgets/QtMessageSink.h"
#include "support/FolderFiles.h"
#include "support/Gate.h"
#include "support/PrivateX.h"
#include "support/ReadOnlyFolder.h"
#include "support/RecordingMessageSink.h"
#include "support/ServedBody.h"
#include "support/TestServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "support/XDisplay.h"

using namespace zubrik;
using namespace zubrik::test;

namespace {

// The success box; its details name the file.
ShownBox done(const QString& path) {
    return {QStringLiteral("下载完成，已下载到：程序同目录下以时间命名的文件。"),
            QStringLiteral("下载成功"), BoxStyle::Plain, path};
}
const ShownBox k404{QStringLiteral("文件下载失败，请重试！"), QStringLiteral("Error"),
                    BoxStyle::Plain, QStringLiteral("服务器返回 HTTP 404")};

// Set in the child run of the closing test: the folder its downloads go to.
const char* const kChildFolderVariable = "ZUBRIK_TEST_CLOSING_CHILD_FOLDER";
// Set in the child run of the slow lookup: the file the lookup shim creates.
const char* const kLookupMarkVariable = "ZUBRIK_SLOW_LOOKUP_MARK";
const char* const kSlowHost = "slow-lookup.invalid";

// Records what it is handed; `works` false plays a desktop without a browser.
class RecordingOpener : public zubrik::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened << url.toString();
        return works;
    }
    QStringList opened;
    bool works = true;
};

// Records what it is asked to show; `works` false plays a desktop without
// a file manager.
class RecordingRevealer : public zubrik::FileRevealer {
public:
    void reveal(const QString& path, std::function<void()> failed) override {
        revealed << path;
        if (!works)
            failed();
    }
    QStringList revealed;
    bool works = true;
};

// Every message box that shows while this lives: its text, title and
// detailed text, recorded and closed with OK.
class BoxCloser {
public:
    BoxCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible()) {
                    boxes << ShownBox{box->text(), box->windowTitle(), BoxStyle::Plain,
                                      box->detailedText()};
                    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                    return;
                }
            }
        });
        timer_.start(20);
    }
    QList<ShownBox> boxes;

private:
    QTimer timer_;
};

using zubrik::test::entries;
using zubrik::test::readAll;

// Reads the child's output until a line holding `marker` arrives; returns
// that line, or empty when the child ended or `ms` passed first. Everything
// read is appended to `output`.
QByteArray waitForLine(QProcess& child, QByteArray& output, const QByteArray& marker, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        output += child.readAllStandardOutput();
        const qsizetype at = output.indexOf(marker);
        if (at >= 0) {
            const qsizetype end = output.indexOf('\n', at);
            if (end >= 0)
                return output.mid(at, end - at);
        }
        if (child.state() == QProcess::NotRunning)
            return {};
        child.waitForReadyRead(20);
    }
    return {};
}

// The environment of a child run of this test program.
QProcessEnvironment childEnvironment(const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildFolderVariable, folder);
    for (const char* proxy :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        env.remove(QString::fromLatin1(proxy));
    return env;
}

} // namespace

class TestDownloadRoad : public QObject {
    Q_OBJECT

    struct Road;
    static void closeDuringDownloadInChild(const QString& folder);
    static void awaitTheEndInChild(const QString& folder);
    static void closeDuringLookupInChild(const QString& folder);

    struct Road {
        TestServer server;
        Gate slowGate; // after the server: opens before the server stops
        std::atomic<bool> slowStarted{false};
        int clockStep = 0; // seconds past 21:05:07 the next click happens at
        std::string body = zubrik::test::bodyOf(300 * 1024 + 17);
        QTemporaryDir scratch;
        QTemporaryDir downloads; // the user's download folder
        QString folderPath;
        RecordingMessageSink messages;
        zubrik::QtMessageSink realBoxes;
        zubrik::AppShutdown shutdown; // closing really ends the process

        std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
        std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
        Form1 form;
        std::unique_ptr<MainWiring> wiring;

        enum class Boxes { Recorded, Real };

        explicit Road(QString folder = {}, Boxes boxes = Boxes::Recorded,
                      QString downloadFolder = {})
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
            // Answers after a while: two downloads can finish close together.
            server.server().Get("/late404", [](const httplib::Request&, httplib::Response& res) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                res.status = 404;
            });
            server.server().Get("/late200",
                                [this](const httplib::Request&, httplib::Response& res) {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                                    zubrik::test::serveBody(res, body, "video/mp4");
                                });
            server.start();
            WiringOptions options;
            options.programFolder = folderPath;
            options.downloadFolder =
                downloadFolder.isEmpty() ? downloads.path() : std::move(downloadFolder);
            options.clock = [this] { return QTime(21, 5, 7).addSecs(clockStep); };
            options.download.caFile = TestServer::caFile();
            options.opener = opener;
            options.revealer = revealer;
            realBoxes.setParent(&form);
            wiring = std::make_unique<MainWiring>(
                form,
                boxes == Boxes::Real ? static_cast<zubrik::MessageSink&>(realBoxes) : messages,
                shutdown, std::move(options));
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
        QCOMPARE(road.messages.boxes, QList<ShownBox>{done(road.file("21_05_07.mp4"))});
        QCOMPARE(captionsWhileOpen, QStringList{QStringLiteral("下载中..")});
        QCOMPARE(road.files(), QStringList{QStringLiteral("21_05_07.mp4")});
        QCOMPARE(readAll(road.file("21_05_07.mp4")), QByteArray::fromStdString(road.body));

        // The strip names the file; a click on the name shows it.
        QToolButton* name = road.form.downloadStrip()->savedName();
        QVERIFY(road.form.downloadStrip()->stopButton()->isHidden());
        QVERIFY(name->isVisible());
        QCOMPARE(name->text(), QStringLiteral("已保存：21_05_07.mp4"));
        QTest::mouseClick(name, Qt::LeftButton);
        QCOMPARE(road.revealer->revealed, QStringList{road.file("21_05_07.mp4")});

        // With no file manager on the desktop, the strip says so, in no box.
        road.revealer->works = false;
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(road.revealer->revealed.size(), 2);
        QCOMPARE(road.form.progressLabel()->text(), QStringLiteral("没有可用的文件管理器"));
        QCOMPARE(road.messages.boxes.size(), 1);
    }

    // Installed where its user cannot write (a package): the file lands in
    // the user's download folder, the real box says so in the same form and
    // its details name the file, and the strip's name shows that file.
    void rootOwnedInstallSavesIntoTheDownloadFolder() {
        const ReadOnlyFolder program;
        if (!program.holds())
            QSKIP("this process can write to a read-only folder");
        Road road(program.path(), Road::Boxes::Real);
        BoxCloser closer;
        road.download("/video.mp4");
        QTRY_COMPARE(road.form.Command3()->text(), QStringLiteral("下载成功"));
        const QString saved = QDir(road.downloads.path()).filePath("21_05_07.mp4");
        QCOMPARE(
            closer.boxes,
            (QList<ShownBox>{{QStringLiteral("下载完成，已下载到：下载文件夹中以时间命名的文件。"),
                              QStringLiteral("下载成功"), BoxStyle::Plain, saved}}));
        QCOMPARE(readAll(saved), QByteArray::fromStdString(road.body));
        QCOMPARE(road.files(), QStringList{});
        QTest::mouseClick(road.form.downloadStrip()->savedName(), Qt::LeftButton);
        QCOMPARE(road.revealer->revealed, QStringList{saved});
    }

    void failureShowsTheBoxThenTheCaption() {
        Road road;
        QStringList captionsWhileOpen;
        road.messages.onShow = [&](const ShownBox&) {
            captionsWhileOpen << road.form.Command3()->text();
        };
        road.download("/missing.mp4"); // 404

        QTRY_COMPARE(road.form.Command3()->text(), QStringLiteral("下载失败"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{k404});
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
        QCOMPARE(road.messages.boxes, (QList<ShownBox>{done(road.file("21_05_07.mp4")),
                                                       done(road.file("21_05_07 (2).mp4"))}));
        QCOMPARE(road.files(),
                 (QStringList{QStringLiteral("21_05_07 (2).mp4"), QStringLiteral("21_05_07.mp4")}));
        QCOMPARE(readAll(road.file("21_05_07 (2).mp4")), QByteArray::fromStdString(road.body));
        QCOMPARE(readAll(road.file("21_05_07.mp4")), QByteArray::fromStdString(road.body));
        QTRY_VERIFY(road.form.downloadStrip()->stopButton()->isHidden());
    }

    // The stop button beside the progress bar, clicked during a download:
    // no file and no temporary file left, no box, the caption "下载已停止";
    // none of the eight controls moved.
    void stopButtonStopsTheDownload() {
        Road road;
        QList<QRect> before;
        for (QWidget* w : road.form.findChildren<QWidget*>())
            if (!road.form.downloadStrip()->isAncestorOf(w) && w != road.form.downloadStrip())
                before << w->geometry();
        QSignalSpy finished(&road.wiring->downloads(), &zubrik::DownloadCommand::finished);
        road.download("/slow.mp4");
        QTRY_VERIFY(road.slowStarted.load());
        QTRY_VERIFY(!road.files().isEmpty()); // the hidden part file
        QToolButton* stop = road.form.downloadStrip()->stopButton();
        QVERIFY(stop->isVisible());

        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(road.form.Command3()->text(), QStringLiteral("下载已停止"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{});
        QCOMPARE(road.files(), QStringList{});
        QVERIFY(road.form.downloadStrip()->isHidden());
        QList<QRect> after;
        for (QWidget* w : road.form.findChildren<QWidget*>())
            if (!road.form.downloadStrip()->isAncestorOf(w) && w != road.form.downloadStrip())
                after << w->geometry();
        QCOMPARE(after, before);
    }

    // Each running download can be stopped on its own from the strip's menu
    // (a right click on the strip): the one stopped leaves no file and shows
    // no box, the other goes on and finishes byte for byte.
    void oneOfTwoDownloadsStoppedFromTheMenu() {
        Road road;
        QSignalSpy finished(&road.wiring->downloads(), &zubrik::DownloadCommand::finished);
        road.download("/slow.mp4"); // 21_05_07.mp4, held half way
        road.clockStep = 1;
        road.download("/slow.mp4"); // 21_05_08.mp4, held half way
        DownloadStrip* strip = road.form.downloadStrip();
        const auto entry = [strip](const QString& name) -> QAction* {
            for (QAction* action : strip->actions()) {
                if (action->text().startsWith(QStringLiteral("停止：") + name + QLatin1Char(' ')))
                    return action;
            }
            return nullptr;
        };
        // Both hold half way, and the menu says so.
        const QString half = QStringLiteral("%1%").arg(
            static_cast<int>(100.0 * double(road.body.size() / 2) / double(road.body.size())));
        QTRY_VERIFY(entry(QStringLiteral("21_05_07.mp4")) != nullptr &&
                    entry(QStringLiteral("21_05_07.mp4"))->text().endsWith(half));
        QTRY_VERIFY(entry(QStringLiteral("21_05_08.mp4")) != nullptr &&
                    entry(QStringLiteral("21_05_08.mp4"))->text().endsWith(half));

        // The menu opens on the right click; its entry for the first download
        // is clicked.
        QStringList shown;
        QTimer chooser;
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || !menu->isVisible())
                return;
            chooser.stop();
            for (const QAction* action : menu->actions())
                shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
            QAction* first = entry(QStringLiteral("21_05_07.mp4"));
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(first).center());
        });
        chooser.start(20);
        // Through the window, as the platform delivers a click.
        QVERIFY(QTest::qWaitForWindowExposed(&road.form));
        const QPoint onLine = road.form.progressLabel()->geometry().center();
        QTest::mouseClick(road.form.windowHandle(), Qt::RightButton, {},
                          strip->mapTo(&road.form, onLine));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(shown, (QStringList{QStringLiteral("停止下载"), QStringLiteral("-"),
                                     QStringLiteral("停止：21_05_07.mp4  ") + half,
                                     QStringLiteral("停止：21_05_08.mp4  ") + half}));
        QCOMPARE(road.form.Command3()->text(), QStringLiteral("下载已停止"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{});
        QCOMPARE(strip->actions().size(), 3); // the stop of all, the line, the one left

        road.slowGate.open();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(road.form.Command3()->text(), QStringLiteral("下载成功"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{done(road.file("21_05_08.mp4"))});
        QCOMPARE(road.files(), QStringList{QStringLiteral("21_05_08.mp4")});
        QCOMPARE(readAll(road.file("21_05_08.mp4")), QByteArray::fromStdString(road.body));
    }

    // Why a download failed is the real box's detailed text; its text and
    // title stay as they are.
    void failureReasonInTheRealBox_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("404") << false;
        QTest::newRow("folder not writable") << true;
    }

    void failureReasonInTheRealBox() {
        QFETCH(bool, readOnly);
        std::optional<zubrik::test::ReadOnlyFolder> folder;
        if (readOnly) {
            folder.emplace();
            if (!folder->holds())
                QSKIP("this process can write to a read-only folder");
        }
        // Neither the program's folder nor the download folder can be written.
        const QString downloads = folder ? folder->path() + QStringLiteral("/下载") : QString();
        Road road(folder ? folder->path() : QString(), Road::Boxes::Real, downloads);
        BoxCloser closer;
        road.download(readOnly ? "/video.mp4" : "/missing.mp4");
        QTRY_COMPARE(road.form.Command3()->text(), QStringLiteral("下载失败"));
        const QString reason =
            readOnly ? QStringLiteral("无法写入下载文件夹：") + downloads : k404.detail;
        QCOMPARE(closer.boxes, (QList<ShownBox>{{k404.text, k404.title, BoxStyle::Plain, reason}}));
        QCOMPARE(road.files(), QStringList{});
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

    // Two downloads finishing close together (a 404 after 0.3 s, a success
    // after 0.6 s), with real modal boxes that stay open 0.7 s: one box at a
    // time, in finishing order, each caption set after its box closed, and
    // finished() in the same order.
    void outcomesOneBoxAtATimeInFinishingOrder() {
        Road road({}, Road::Boxes::Real);
        QSignalSpy finished(&road.wiring->downloads(), &zubrik::DownloadCommand::finished);
        QStringList titles;
        QStringList captionsWhileOpen;
        int mostOpen = 0;
        QHash<QMessageBox*, qint64> shownAt;
        QElapsedTimer clock;
        clock.start();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QList<QMessageBox*> open;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible())
                    open << box;
            }
            mostOpen = std::max(mostOpen, int(open.size()));
            for (QMessageBox* box : open) {
                if (!shownAt.contains(box)) {
                    shownAt.insert(box, clock.elapsed());
                    titles << box->windowTitle();
                    captionsWhileOpen << road.form.Command3()->text();
                } else if (clock.elapsed() - shownAt.value(box) >= 700) {
                    // The next box may be made at the same address.
                    shownAt.remove(box);
                    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                    return;
                }
            }
        });
        watch.start(10);

        road.download("/late404");
        road.download("/late200");
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 15'000);
        watch.stop();

        QCOMPARE(mostOpen, 1);
        QCOMPARE(titles, (QStringList{QStringLiteral("Error"), QStringLiteral("下载成功")}));
        QCOMPARE(captionsWhileOpen,
                 (QStringList{QStringLiteral("下载中.."), QStringLiteral("下载失败")}));
        QCOMPARE(road.form.Command3()->text(), QStringLiteral("下载成功"));
        QCOMPARE(finished.at(0), (QVariantList{false, QString()}));
        QCOMPARE(finished.at(1), (QVariantList{true, road.file("21_05_07.mp4")}));
    }

    // However the program is ended during a download, the download's
    // temporary file goes with it: the signals of a logout or kill end it as
    // the close box does (status 0); a window manager's close likewise; a
    // lost display ends it with Qt's status 1, still cleaning up.
    void endingDuringDownloadLeavesNoTemporaryFile_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("status");
        QTest::newRow("SIGTERM") << "SIGTERM" << 0;
        QTest::newRow("SIGHUP") << "SIGHUP" << 0;
        QTest::newRow("SIGINT") << "SIGINT" << 0;
        QTest::newRow("window manager close") << "close" << 0;
        QTest::newRow("display lost") << "display" << 1;
    }

    void endingDuringDownloadLeavesNoTemporaryFile() {
        QFETCH(QString, how);
        QFETCH(int, status);
        if (qEnvironmentVariableIsSet(kChildFolderVariable)) {
            awaitTheEndInChild(qEnvironmentVariable(kChildFolderVariable));
            return;
        }
        const QHash<QString, int> signalOf{
            {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
        const bool onDisplay = !signalOf.contains(how);
        std::optional<PrivateX> x;
        QTemporaryDir folder;
        QProcessEnvironment env = childEnvironment(folder.path());
        if (onDisplay) {
#ifndef ZUBRIK_HAVE_X11
            QSKIP("built without Xlib");
#else
            x.emplace();
            if (!x->up())
                QSKIP("Xvfb is not installed or did not start");
            env = x->environment(env);
#endif
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("endingDuringDownloadLeavesNoTemporaryFile:") +
                     QTest::currentDataTag()});
        QByteArray output;
        const QByteArray line = waitForLine(child, output, "part file present, window ", 30'000);
        QVERIFY2(!line.isEmpty(), output.constData());

        if (!onDisplay) {
            QCOMPARE(::kill(pid_t(child.processId()), signalOf.value(how)), 0);
        } else {
#ifdef ZUBRIK_HAVE_X11
            if (how == "close") {
                DisplayPtr display(XOpenDisplay(x->display().constData()));
                QVERIFY(display != nullptr);
                const Window window = line.mid(line.lastIndexOf(' ') + 1).toULong();
                zubrik::test::requestClose(display.get(), window);
            } else {
                x->kill();
            }
#endif
        }
        QVERIFY(child.waitForFinished(30'000));
        output += child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(!output.contains("still running"), output.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), status);
        QCOMPARE(entries(folder.path()), QStringList{});
    }

    // A download whose host name is still being looked up (the lookup shim
    // holds it 8 s) does not hold up the close: the program ends within a
    // second, leaving nothing behind.
    void closingDuringSlowLookupEndsWithinASecond() {
        if (qEnvironmentVariableIsSet(kChildFolderVariable)) {
            closeDuringLookupInChild(qEnvironmentVariable(kChildFolderVariable));
            return;
        }
        QTemporaryDir folder;
        QTemporaryDir marks;
        QProcessEnvironment env = childEnvironment(folder.path());
        env.insert("LD_PRELOAD", QStringLiteral(ZUBRIK_SLOW_LOOKUP_LIBRARY));
        env.insert("ZUBRIK_SLOW_LOOKUP_HOST", kSlowHost);
        env.insert(kLookupMarkVariable, marks.filePath("lookup-started"));
        // A sanitizer runtime would insist on being the first library loaded.
        env.insert("ASAN_OPTIONS",
                   env.value("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("closingDuringSlowLookupEndsWithinASecond")});
        QByteArray output;
        QVERIFY2(!waitForLine(child, output, "lookup under way, closing", 30'000).isEmpty(),
                 output.constData());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(child.waitForFinished(30'000));
        const qint64 closingMs = clock.elapsed();
        output += child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(!output.contains("close returned"), output.constData());
        QVERIFY2(closingMs < 1000, qPrintable(QStringLiteral("closing took %1 ms").arg(closingMs)));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(entries(folder.path()), QStringList{});
    }

    // The program itself, from a copy of its folder: at start it removes the
    // temporary download files nobody writes any more, keeps the one another
    // running instance holds (here this test holds its lock) and everything
    // else; SIGTERM then ends it with status 0.
    void programSweepsStaleFilesAndEndsOnSigterm() {
        const QString stage = QStringLiteral(ZUBRIK_STAGE_DIR);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QFile::copy(stage + "/zubrik", folder.filePath("zubrik")));
        QVERIFY(QFile::copy(stage + "/libSkinH.so", folder.filePath("libSkinH.so")));
        QVERIFY(QDir(folder.path()).mkpath("Skin"));
        QVERIFY(QFile::copy(stage + "/Skin/Skin.she", folder.filePath("Skin/Skin.she")));
        const QStringList kept{".09_00_01.mp4.Xy34Zw.part", ".notes.part", "09_00_02.mp4"};
        const QString stale = ".09_00_00.mp4.Ab12Cd.part";
        for (const QString& name : kept + QStringList{stale}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("partly");
        }
        const int held =
            ::open(QFile::encodeName(folder.filePath(kept[0])).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX), 0);

        QProcess program;
        program.setProgram(folder.filePath("zubrik"));
        program.start();
        QVERIFY(program.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(folder.filePath(stale)), 15'000);
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(15'000));
        ::close(held);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(entries(folder.path()),
                 (QStringList{".09_00_01.mp4.Xy34Zw.part", ".notes.part", "09_00_02.mp4", "Skin",
                              "libSkinH.so", "zubrik"}));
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
        QVERIFY(road.form.downloadStrip()->isHidden());

        // A desktop without a browser: a short line in the strip, no box.
        road.opener->works = false;
        QTest::mouseClick(road.form.Command2(), Qt::LeftButton); // the empty box: nothing
        QVERIFY(road.form.downloadStrip()->isHidden());
        road.form.Text2()->setPlainText(texts.front());
        QTest::mouseClick(road.form.Command2(), Qt::LeftButton);
        QVERIFY(road.form.progressLabel()->isVisible());
        QCOMPARE(road.form.progressLabel()->text(), QStringLiteral("没有可用的浏览器"));
        QCOMPARE(road.messages.boxes, QList<ShownBox>{});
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

// Runs the download until its temporary file exists, says so with the
// window's id, and waits for the parent to end the process.
void TestDownloadRoad::awaitTheEndInChild(const QString& folder) {
    Road road(folder);
    const zubrik::Status watched = road.shutdown.watchOtherEnds();
    QVERIFY2(watched.ok(), qPrintable(watched.debugText()));
    QVERIFY(QTest::qWaitForWindowExposed(&road.form));
    road.download("/slow.mp4");
    QTRY_VERIFY(road.slowStarted.load());
    QTRY_VERIFY(!road.files().isEmpty()); // the hidden part file
    std::printf("part file present, window %llu\n",
                static_cast<unsigned long long>(road.form.winId()));
    std::fflush(stdout);
    QTest::qWait(20'000);
    std::printf("still running\n");
    std::fflush(stdout);
    QFAIL("the program did not end");
}

void TestDownloadRoad::closeDuringLookupInChild(const QString& folder) {
    Road road(folder);
    road.form.Text2()->setPlainText(QStringLiteral("http://%1/v.mp4").arg(kSlowHost));
    QTest::mouseClick(road.form.Command3(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(qEnvironmentVariable(kLookupMarkVariable)), 10'000);
    std::printf("lookup under way, closing\n");
    std::fflush(stdout);
    road.form.close(); // ends the process
    std::printf("close returned\n");
    std::fflush(stdout);
    QFAIL("closing the window did not end the program");
}

QTEST_MAIN(TestDownloadRoad)
#include "tst_DownloadRoad.moc"
