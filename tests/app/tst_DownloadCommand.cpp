#include "FakeDownloadView.h"
#include "platform/SignalWatch.h"
#include "app/DownloadCommand.h"
#include "support/FolderFiles.h"
#include "support/ReadOnlyFolder.h"
#include "support/RecordingMessageSink.h"
#include "support/ServedBody.h"
#include "support/TestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <thread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

using namespace zubrik;
using namespace zubrik::test;

using namespace std::chrono_literals;

namespace {

const QString kWorking = QStringLiteral("下载中..");
// The success box, with the file's full path as its detailed text.
ShownBox successBox(const QString& path) {
    return {QStringLiteral("下载完成，已下载到：程序同目录下以时间命名的文件。"),
            QStringLiteral("下载成功"), BoxStyle::Plain, path};
}
// The same when the file went to the user's download folder.
ShownBox successInDownloadsBox(const QString& path) {
    return {QStringLiteral("下载完成，已下载到：下载文件夹中以时间命名的文件。"),
            QStringLiteral("下载成功"), BoxStyle::Plain, path};
}
// The failure box, with why the download failed as its detailed text.
ShownBox failureBox(const QString& reason) {
    return {QStringLiteral("文件下载失败，请重试！"), QStringLiteral("Error"), BoxStyle::Plain,
            reason};
}
const QString kBadAddress = QStringLiteral("视频地址格式不正确");
const QString kStopped = QStringLiteral("下载已停止");

using zubrik::test::entries;
using zubrik::test::readAll;

QByteArray bytes(std::size_t size) {
    return QByteArray::fromStdString(bodyOf(size));
}

// What this process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        if (file_.open())
            ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    QByteArray text() {
        restore();
        file_.seek(0);
        return file_.readAll();
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

// Lowers the file-size limit of this process for one test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        applied_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    bool applied_ = false;
};

using Sizes = QList<std::int64_t>;
using Total = std::optional<std::int64_t>;

} // namespace

class TestDownloadCommand : public QObject {
    Q_OBJECT

    TestServer server{TestServer::Scheme::Http};
    std::atomic<bool> holding{true};
    std::atomic<int> gateRequests{0};
    std::atomic<int> flakyRequests{0};
    QTemporaryDir folder;
    QTemporaryDir downloads; // the user's download folder
    FakeDownloadView view;
    RecordingMessageSink messages;
    std::unique_ptr<DownloadCommand> command;

    void makeCommand(const QLocale& locale = QLocale::c(), QString into = {}) {
        DownloadOptions options;
        options.caFile = TestServer::caFile();
        command = std::make_unique<DownloadCommand>(
            view, messages, SaveFolder(into.isEmpty() ? folder.path() : into, downloads.path()),
            [] { return QTime(21, 5, 7); }, options, locale);
    }

private slots:
    void initTestCase() {
        server.server().Get(R"(/body/(\d+))",
                            [](const httplib::Request& req, httplib::Response& res) {
                                serveBody(res, bodyOf(std::stoul(req.matches[1])), "video/mp4");
                            });
        server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>not here</html>", "text/html");
        });
        // Sends a first part, then waits until the test lets it go on.
        server.server().Get("/gate", [this](const httplib::Request&, httplib::Response& res) {
            ++gateRequests;
            serveBody(res, bodyOf(400'000), "video/mp4", 100'000,
                      [this] { return holding.load(); });
        });
        // About 1 MB a second for three seconds.
        server.server().Get("/paced", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(3'000'000, "video/mp4",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(100ms);
                                         const std::string piece(100'000, '\x01');
                                         (void)offset;
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        // The first request breaks off after a part; later ones get the body.
        server.server().Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
            const bool first = flakyRequests++ == 0;
            serveBody(res, bodyOf(300'000), "video/mp4",
                      first ? std::optional<std::size_t>(100'000) : std::nullopt);
        });
        server.start();
    }
    void cleanupTestCase() {
        holding = false;
        server.stop();
    }
    void init() {
        holding = true;
        gateRequests = 0;
        flakyRequests = 0;
        QVERIFY(folder.isValid());
        QVERIFY(downloads.isValid());
        for (const QTemporaryDir* dir : {&folder, &downloads})
            for (const QString& name : entries(dir->path()))
                QVERIFY(QFile::remove(dir->filePath(name)));
        view = FakeDownloadView();
        messages.boxes.clear();
        messages.onShow = nullptr;
    }
    void cleanup() {
        holding = false;
        command.reset();
    }

    void reportsTheOutcome_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content"); // or, on failure, the reason
        const auto reason = [](const QString& text) { return text.toUtf8(); };

        QTest::newRow("success") << server.url("/body/70000") << QLocale::c() << true
                                 << "21_05_07.mp4" << bytes(70'000);
        // An empty reply is no video: it fails with a reason of its own.
        QTest::newRow("empty body") << server.url("/body/0") << QLocale::c() << false << ""
                                    << reason(QStringLiteral("服务器返回的文件是空的（0 字节）"));
        QTest::newRow("12-hour locale")
            << server.url("/body/10") << QLocale(QLocale::English, QLocale::UnitedStates) << true
            << "9_05_07 PM.mp4" << bytes(10);
        QTest::newRow("404") << server.url("/missing") << QLocale::c() << false << ""
                             << reason(QStringLiteral("服务器返回 HTTP 404"));
        QTest::newRow("empty text") << "" << QLocale::c() << false << "" << reason(kBadAddress);
        QTest::newRow("not an address")
            << "出错了" << QLocale::c() << false << "" << reason(kBadAddress);
        // Read as the open button reads it: a dotted host without a scheme is
        // http, and a control character refuses the text, even where libcurl
        // would have fetched the part before it.
        QTest::newRow("no scheme") << QString::fromStdString(server.hostPort() + "/body/10")
                                   << QLocale::c() << true << "21_05_07.mp4" << bytes(10);
        QTest::newRow("NUL inside") << server.url("/body/10") + QChar(0) + "/hidden" << QLocale::c()
                                    << false << "" << reason(kBadAddress);
        QTest::newRow("DEL inside") << server.url("/body/10") + QChar(0x7f) << QLocale::c() << false
                                    << "" << reason(kBadAddress);
    }

    // The caption reads "下载中.." until the box has been closed; only then
    // does it show the outcome.
    void reportsTheOutcome() {
        QFETCH(QString, text);
        QFETCH(QLocale, locale);
        QFETCH(bool, ok);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        makeCommand(locale);
        view.text = text;
        QStringList captionsWhileOpen;
        messages.onShow = [&](const ShownBox&) { captionsWhileOpen = view.captions; };
        QSignalSpy finished(command.get(), &DownloadCommand::finished);

        StderrCapture errors;
        command->click();
        QCOMPARE(view.captions, QStringList{kWorking});
        QVERIFY(finished.wait(10'000));
        // The reason also goes to standard error, as a line of its own.
        const QByteArray written = errors.text();
        if (ok)
            QCOMPARE(written, QByteArray());
        else
            QVERIFY2(written.startsWith(content + '\n') || written.contains('\n' + content + '\n'),
                     written.constData());

        QCOMPARE(messages.boxes, QList<ShownBox>{ok ? successBox(folder.filePath(fileName))
                                                    : failureBox(QString::fromUtf8(content))});
        QCOMPARE(captionsWhileOpen, QStringList{kWorking});
        QCOMPARE(view.captions, (QStringList{kWorking, ok ? QStringLiteral("下载成功")
                                                          : QStringLiteral("下载失败")}));
        QCOMPARE(finished.at(0).at(0).toBool(), ok);
        if (ok) {
            QCOMPARE(entries(folder.path()), QStringList{fileName});
            QCOMPARE(finished.at(0).at(1).toString(), folder.filePath(fileName));
            QCOMPARE(readAll(folder.filePath(fileName)), content);
            QCOMPARE(view.saved, QStringList{folder.filePath(fileName)});
        } else {
            QCOMPARE(entries(folder.path()), QStringList{});
            QCOMPARE(view.saved, QStringList{});
        }
        QCOMPARE(view.reports.front().running, 1);
        QCOMPARE(view.reports.back().running, 0);
        QCOMPARE(command->running(), 0);
    }

    // A second click during a download starts a second one with its own file
    // and its own outcome; the first keeps the address it started with.
    void secondDownloadDuringTheFirst() {
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/gate");
        command->click();
        QTRY_COMPARE_WITH_TIMEOUT(gateRequests.load(), 1, 10'000);
        // The progress display shows the first part and the announced size.
        QTRY_VERIFY_WITH_TIMEOUT(!view.reports.isEmpty() && view.reports.back().received == 100'000,
                                 10'000);
        QCOMPARE(view.reports.back().running, 1);
        QCOMPARE(view.reports.back().total, std::optional<std::int64_t>(400'000));

        view.text = server.url("/body/3000");
        command->click();
        QCOMPARE(command->running(), 2);
        QCOMPARE(view.maxRunning, 2);
        QVERIFY(finished.wait(10'000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(messages.boxes, QList<ShownBox>{successBox(folder.filePath("21_05_07.mp4"))});
        QCOMPARE(view.captions, (QStringList{kWorking, kWorking, QStringLiteral("下载成功")}));
        QCOMPARE(command->running(), 1);
        QCOMPARE(view.reports.back().running, 1);

        holding = false;
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10'000);
        QCOMPARE(messages.boxes,
                 (QList<ShownBox>{successBox(folder.filePath("21_05_07.mp4")),
                                  successBox(folder.filePath("21_05_07 (2).mp4"))}));
        QCOMPARE(view.captions, (QStringList{kWorking, kWorking, QStringLiteral("下载成功"),
                                             QStringLiteral("下载成功")}));
        // Both clicks fell in the same second: the later file gets a number.
        QCOMPARE(entries(folder.path()), (QStringList{"21_05_07 (2).mp4", "21_05_07.mp4"}));
        QCOMPARE(readAll(folder.filePath("21_05_07.mp4")), bytes(3000));
        QCOMPARE(readAll(folder.filePath("21_05_07 (2).mp4")), bytes(400'000));
        QCOMPARE(view.reports.back().running, 0);
    }

    // Closing the window cancels: nothing is left on disk and nothing more is reported.
    void cancelAllLeavesNoTemporaryFile() {
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/gate");
        command->click();
        command->click();
        QTRY_COMPARE_WITH_TIMEOUT(entries(folder.path()).size(), 2, 10'000);
        for (const QString& name : entries(folder.path()))
            QVERIFY2(name.startsWith(".21_05_07.mp4.") && name.endsWith(".part"), qPrintable(name));

        command->cancelAll();
        QCOMPARE(command->running(), 0);
        QCOMPARE(entries(folder.path()), QStringList{});
        QCOMPARE(view.reports.back().running, 0);
        QTest::qWait(300); // a late completion would show up here
        QCOMPARE(finished.size(), 0);
        QVERIFY(messages.boxes.isEmpty());
        QCOMPARE(view.captions, (QStringList{kWorking, kWorking}));
    }

    // A file-size limit (ulimit -f) makes the write fail: the failure box,
    // no file left, and the process lives on (SIGXFSZ would end it).
    void fileSizeLimitFailsTheDownload() {
        Result<std::unique_ptr<SignalWatch>> watch = SignalWatch::install([](int) {});
        QVERIFY2(watch.ok(), qPrintable(watch.debugText()));
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/body/400000");
        {
            const FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.applied());
            command->click();
            QVERIFY(finished.wait(10'000));
        }
        QCOMPARE(messages.boxes, QList<ShownBox>{failureBox(QStringLiteral("磁盘空间不足"))});
        QCOMPARE(view.captions, (QStringList{kWorking, QStringLiteral("下载失败")}));
        QCOMPARE(entries(folder.path()), QStringList{});
    }

    // The program stands SIGXFSZ so a write past a file-size limit fails
    // instead of ending it; a program it starts (the browser, the file
    // manager) still gets the usual behaviour, not an ignored signal.
    void startedProgramsDoNotIgnoreTheFileSizeSignal() {
        Result<std::unique_ptr<SignalWatch>> watch = SignalWatch::install([](int) {});
        QVERIFY2(watch.ok(), qPrintable(watch.debugText()));
        QProcess child;
        child.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("grep '^SigIgn:' /proc/self/status")});
        QVERIFY(child.waitForFinished(10'000));
        const QByteArray line = child.readAllStandardOutput().trimmed();
        QVERIFY2(line.startsWith("SigIgn:"), line.constData());
        bool ok = false;
        const qulonglong ignored = line.mid(7).trimmed().toULongLong(&ok, 16);
        QVERIFY(ok);
        QVERIFY2((ignored & (1ull << (SIGXFSZ - 1))) == 0, line.constData());
    }

    // A program folder this process cannot write (a root-owned install run
    // by its user, or one that is gone) sends the file to the download
    // folder, under the same name and rule: an existing file there is kept.
    // The box says so and its details name the file; the folder is asked
    // again at each click.
    void unwritableProgramFolderSavesIntoDownloads() {
        const ReadOnlyFolder readOnly;
        if (!readOnly.holds())
            QSKIP("this process can write to a read-only folder");
        QFile earlier(downloads.filePath("21_05_07.mp4"));
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("kept") == 4);
        earlier.close();
        for (const QString& into : {readOnly.path(), readOnly.path() + QStringLiteral("/gone")}) {
            messages.boxes.clear();
            view.saved.clear();
            QFile::remove(downloads.filePath("21_05_07 (2).mp4"));
            makeCommand(QLocale::c(), into);
            QSignalSpy finished(command.get(), &DownloadCommand::finished);
            view.text = server.url("/body/10");
            command->click();
            QVERIFY(finished.wait(10'000));
            const QString saved = downloads.filePath("21_05_07 (2).mp4");
            QCOMPARE(messages.boxes, QList<ShownBox>{successInDownloadsBox(saved)});
            QCOMPARE(view.saved, QStringList{saved});
            QCOMPARE(readAll(saved), bytes(10));
            QCOMPARE(readAll(downloads.filePath("21_05_07.mp4")), QByteArray("kept"));
        }
        QCOMPARE(entries(readOnly.path()), QStringList{});
    }

    // When neither folder can take the file, the download fails and the
    // box's details name the download folder as such.
    void unwritableDownloadFolderIsNamed() {
        const ReadOnlyFolder readOnly;
        if (!readOnly.holds())
            QSKIP("this process can write to a read-only folder");
        const QString nowhere = readOnly.path() + QStringLiteral("/下载");
        DownloadOptions options;
        command = std::make_unique<DownloadCommand>(
            view, messages, SaveFolder(readOnly.path(), nowhere), [] { return QTime(21, 5, 7); },
            options);
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/body/10");
        command->click();
        QVERIFY(finished.wait(10'000));
        QCOMPARE(messages.boxes,
                 QList<ShownBox>{failureBox(QStringLiteral("无法写入下载文件夹：") + nowhere)});
        QCOMPARE(entries(readOnly.path()), QStringList{});
    }

    // The stop control stops every running download: no box, no file, the
    // caption "下载已停止" once each has ended, finished() for each; a
    // download started after the stop runs as usual.
    void stopLeavesNoFileAndNoBox() {
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/gate");
        command->click();
        command->click();
        QTRY_COMPARE_WITH_TIMEOUT(entries(folder.path()).size(), 2, 10'000);

        command->stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10'000);
        QCOMPARE(finished.at(0), (QVariantList{false, QString()}));
        QCOMPARE(finished.at(1), (QVariantList{false, QString()}));
        QVERIFY(messages.boxes.isEmpty());
        QCOMPARE(view.captions, (QStringList{kWorking, kWorking, kStopped, kStopped}));
        QCOMPARE(entries(folder.path()), QStringList{});
        QCOMPARE(view.reports.back().running, 0);

        view.text = server.url("/body/10");
        command->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 10'000);
        QCOMPARE(messages.boxes, QList<ShownBox>{successBox(folder.filePath("21_05_07.mp4"))});
        QCOMPARE(view.captions.back(), QStringLiteral("下载成功"));
    }

    // Five downloads at once: three receive, two wait their turn and say so.
    // A waiting one stopped never asks the server; a running one stopped
    // leaves no file and lets the next one in; one stopped once finished is
    // not stopped again.
    void downloadsWaitTheirTurnAndStopByTheirId() {
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/gate");
        for (int n = 0; n < 5; ++n)
            command->click();
        QTRY_COMPARE_WITH_TIMEOUT(gateRequests.load(), 3, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!view.reports.isEmpty() && view.reports.back().items.size() == 5 &&
                                     view.reports.back().items[4].queuePlace == 2,
                                 10'000);
        const std::vector<DownloadItem> items = view.reports.back().items;
        QCOMPARE(items[0].queuePlace, 0);
        QCOMPARE(items[3].queuePlace, 1);

        command->stop(items[4].id); // waiting
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10'000);
        QCOMPARE(finished.at(0), (QVariantList{false, QString()}));
        command->stop(items[0].id); // running
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(gateRequests.load(), 4, 10'000); // the fourth's turn came
        QCOMPARE(gateRequests.load(), 4);
        QVERIFY(messages.boxes.isEmpty());

        holding = false;
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, 10'000);
        QCOMPARE(messages.boxes.size(), 3);
        QCOMPARE(entries(folder.path()),
                 (QStringList{"21_05_07 (2).mp4", "21_05_07 (3).mp4", "21_05_07.mp4"}));
        const QStringList captions = view.captions;
        command->stop(items[1].id); // finished meanwhile
        QTest::qWait(100);
        QCOMPARE(finished.size(), 5);
        QCOMPARE(view.captions, captions);
    }

    // A download that ends while another's box is open waits behind it: its
    // box comes once the first is closed, never on top of it.
    void anEndWhileABoxIsOpenWaitsBehindIt() {
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/gate");
        command->click();
        view.text = server.url("/missing");
        command->click();
        const QString saved = folder.filePath("21_05_07.mp4");
        int boxesWhileOpen = -1;
        messages.onShow = [&](const ShownBox&) {
            if (boxesWhileOpen >= 0)
                return;
            holding = false; // the first download now ends, while this box is open
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(saved), 10'000);
            QTest::qWait(200);
            boxesWhileOpen = static_cast<int>(messages.boxes.size());
        };
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10'000);
        QCOMPARE(boxesWhileOpen, 1);
        QCOMPARE(messages.boxes.size(), 2);
        QCOMPARE(messages.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(messages.boxes[1], successBox(saved));
    }

    // The figures follow the transfer: about the speed it comes at, and its size.
    void figuresFollowTheTransfer() {
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/paced");
        command->click();
        QTest::qWait(1800);
        QVERIFY(!view.reports.isEmpty());
        const DownloadProgress now = view.reports.back();
        QCOMPARE(now.items.size(), std::size_t(1));
        QCOMPARE(now.total, std::optional<std::int64_t>(3'000'000));
        QVERIFY2(now.bytesPerSecond > 400'000 && now.bytesPerSecond < 2'500'000,
                 qPrintable(QString::number(now.bytesPerSecond)));
        QVERIFY(finished.wait(10'000));
    }

    void stopAfterTheFileIsSavedReportsSuccess_data() {
        QTest::addColumn<bool>("stopThisOne");
        QTest::newRow("stop all") << false;
        QTest::newRow("stop this download") << true;
    }

    // A stop that comes once the file has its name, before the download's end
    // reached the window: the file is there, so the window says 下载成功 with
    // its box, never 下载已停止.
    void stopAfterTheFileIsSavedReportsSuccess() {
        QFETCH(bool, stopThisOne);
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/body/70000");
        command->click();
        QCOMPARE(view.reports.back().items.size(), std::size_t(1));
        const DownloadId id = view.reports.back().items[0].id;
        // The end is queued to this thread, and no event runs while this waits.
        const QString saved = folder.filePath("21_05_07.mp4");
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(saved) && waited.elapsed() < 10'000)
            QThread::msleep(2);
        QVERIFY2(QFileInfo::exists(saved), "the file was never saved");
        QCOMPARE(finished.size(), 0);
        if (stopThisOne)
            command->stop(id);
        else
            command->stop();

        QVERIFY(finished.wait(10'000));
        QCOMPARE(finished.at(0), (QVariantList{true, saved}));
        QCOMPARE(messages.boxes, QList<ShownBox>{successBox(saved)});
        QCOMPARE(view.captions, (QStringList{kWorking, QStringLiteral("下载成功")}));
        QCOMPARE(view.saved, QStringList{saved});
        QCOMPARE(readAll(saved), bytes(70'000));
    }

    // While a broken transfer waits to resume, the progress says so, with
    // the retry's number and the seconds left; then the file completes.
    void progressTellsOfARetryWait() {
        makeCommand();
        QSignalSpy finished(command.get(), &DownloadCommand::finished);
        view.text = server.url("/flaky");
        command->click();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(view.reports.begin(), view.reports.end(),
                                             [](const DownloadProgress& p) {
                                                 return p.items.size() == 1 &&
                                                        p.items[0].waitingToRetry() &&
                                                        p.items[0].retryAttempt == 1 &&
                                                        p.items[0].retrySecondsLeft == 1;
                                             }),
                                 10'000);
        QVERIFY(finished.wait(10'000));
        QCOMPARE(messages.boxes, QList<ShownBox>{successBox(folder.filePath("21_05_07.mp4"))});
        QCOMPARE(readAll(folder.filePath("21_05_07.mp4")), bytes(300'000));
    }

    void progressTotals_data() {
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<Total>("total");
        constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
        QTest::newRow("none running") << Sizes{} << Total{};
        QTest::newRow("one") << Sizes{400'000} << Total{400'000};
        QTest::newRow("two") << Sizes{400'000, 0} << Total{400'000};
        QTest::newRow("one unknown") << Sizes{400'000, -1} << Total{};
        QTest::newRow("fits exactly") << Sizes{max - 1, 1} << Total{max};
        QTest::newRow("overflow") << Sizes{max, max} << Total{};
        QTest::newRow("overflow by one") << Sizes{max, 1, 0} << Total{};
    }

    // Sizes come from servers: their sum saturates to unknown, never wraps.
    void progressTotals() {
        QFETCH(Sizes, sizes);
        QFETCH(Total, total);
        QCOMPARE(totalOfSizes(std::span(sizes.constData(), static_cast<std::size_t>(sizes.size()))),
                 total);
    }

    void fileNames_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("C") << QLocale::c() << QTime(21, 5, 7) << "/opt/zubrik"
                           << "/opt/zubrik/21_05_07.mp4";
        QTest::newRow("zone first")
            << QLocale(QLocale::Chinese, QLocale::China) << QTime(9, 5, 7) << "/opt/zubrik"
            << "/opt/zubrik/09_05_07.mp4";
        QTest::newRow("12-hour evening") << us << QTime(21, 5, 7) << "/opt/zubrik"
                                         << "/opt/zubrik/9_05_07 PM.mp4";
        QTest::newRow("12-hour morning") << us << QTime(0, 0, 59) << "/opt/zubrik"
                                         << "/opt/zubrik/12_00_59 AM.mp4";
        QTest::newRow("no colons")
            << QLocale(QLocale::Korean, QLocale::SouthKorea) << QTime(21, 5, 7) << "/opt/zubrik"
            << QString::fromUtf8("/opt/zubrik/오후 9시 5분 7초.mp4");
        QTest::newRow("folder ending in a slash")
            << QLocale::c() << QTime(21, 5, 7) << "/opt/zubrik/"
            << "/opt/zubrik//21_05_07.mp4";
    }

    // The time of day in the long format, no time zone, only ":" replaced.
    void fileNames() {
        QFETCH(QLocale, locale);
        QFETCH(QTime, time);
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(downloadPath(folder, time, locale), path);
    }
};

QTEST_GUILESS_MAIN(TestDownloadCommand)
#include "tst_DownloadCommand.moc"
