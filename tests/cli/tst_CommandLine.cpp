// The real program run as a command line: usage errors, --help and
// --version, and, against a local HTTPS API server and a video server,
// resolving, downloading, batch files, failures and being stopped by a
// signal. It makes no window, so it runs here with no display at all.
//
// The program trusts the test CA the way it trusts any CA, through the
// system's bundle: it runs in a mount namespace of its own, where a bundle
// holding the system's certificates and the test CA is bound over
// /etc/ssl/certs/ca-certificates.crt. That needs root; without it the
// network rows are skipped.

#include "support/MountNamespace.h"
#include "support/ServedBody.h"
#include "support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <thread>

using zubrik::test::TestServer;

namespace {

// The path the mount namespace binds the combined bundle over; initTestCase also reads it to build
// that bundle.
const QString kSystemBundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");

// exitCode stays -1 when the program does not start, runs past the timeout or ends abnormally.
struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The program's environment: no display of any kind, no proxy, and a home
// of the test's own.
QProcessEnvironment programEnvironment(const QString& home) {
    // Display variables are removed so the program must run with no display; proxy variables are
    // removed so requests go straight to the local servers.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy",
                             "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "XDG_CONFIG_HOME"})
        env.remove(QString::fromLatin1(name));
    // XDG_CONFIG_HOME is removed above, so the configuration the program reads sits under this
    // HOME, as hostsFromConfiguration relies on.
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // True only if the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing file reads as "<missing>", so a comparison with the expected bytes fails and shows
    // that the file was absent rather than empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry of `folder`, hidden ones included.
QStringList entriesOf(const QString& folder) {
    // Hidden and system entries are included so that a leftover hidden part file shows up in the
    // listing.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QString program() {
    // The build defines ZUBRIK_STAGE_DIR as a string literal, and adjacent literals join into the
    // full path.
    return QStringLiteral(ZUBRIK_STAGE_DIR "/zubrik");
}

// An ID whose API reply the server refuses with 503, and one whose video is
// missing (404); any other ID resolves to its video.
const std::string kRefusedId = "6700000000000000503";
const std::string kMissingVideoId = "6700000000000000404";
// Its video comes slowly and never ends while the test runs.
const std::string kSlowId = "6700000000000000001";
// Its API reply never comes while the test runs.
const std::string kHangingId = "6700000000000000408";
// Its video takes about a second.
const std::string kPacedId = "6700000000000000002";

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Made only in initTestCase, when a mount namespace can be made.
    std::optional<TestServer> api_;
    std::optional<TestServer> videos_;
    QString bundle_;
    // Set only when a mount namespace can be made; it chooses between running the program directly
    // and running it through unshare.
    bool network_ = false;
    // Atomic because the video server's thread increments it while the test thread polls it.
    std::atomic<int> slowBytesSent_{0};
    std::atomic<bool> apiHeld_{false};    // the hanging request has arrived
    std::atomic<bool> apiRelease_{false}; // and may end

    // The program with `arguments`, in its own mount namespace where the
    // network rows need one, standard error on `stderrFile` if given.
    void startProgram(QProcess& run, const QStringList& arguments, const QString& stderrFile = {},
                      const QString& home = {}) {
        // With no home given, the test's shared home is used.
        run.setProcessEnvironment(programEnvironment(home.isEmpty() ? home_.path() : home));
        if (!stderrFile.isEmpty())
            run.setStandardErrorFile(stderrFile);
        // Without a namespace the program runs as it is, and the system bundle stays as it is.
        if (!network_) {
            run.start(program(), arguments);
            return;
        }
        // unshare makes a private mount namespace, so the bind mount stays inside it; in the
        // script, "sh" becomes $0, $1 is the bundle, and after shift "$@" is the program and its
        // arguments. The shell execs the program, so run's process ID ends up being the program's.
        QStringList wrapped{"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                            "bundle=$1; shift; mount --bind \"$bundle\" " + kSystemBundle +
                                " && exec \"$@\"",
                            "sh", bundle_, program()};
        // The arguments go after program(), so the script passes them to the program.
        run.start(QStringLiteral("unshare"), wrapped + arguments);
    }

    Outcome runProgram(const QStringList& arguments, const QByteArray& input = {},
                       const QString& home = {}) {
        QProcess run;
        startProgram(run, arguments, {}, home);
        Outcome outcome;
        if (!run.waitForStarted(10000))
            return outcome;
        // Standard input is closed after the input is written, so a batch file read from "-" sees
        // its end.
        run.write(input);
        run.closeWriteChannel();
        // Past 60 s the program is killed and the Outcome keeps exitCode -1.
        if (!run.waitForFinished(60000)) {
            run.kill();
            run.waitForFinished();
            return outcome;
        }
        // A crash or a kill reads as -1, not as whatever code the process reported.
        outcome.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
        outcome.out = run.readAllStandardOutput();
        outcome.err = run.readAllStandardError();
        return outcome;
    }

    // Both the item and the feed host are the API server's host:port, so links on its origin are
    // recognised and the lookups go to it.
    QStringList hostOptions() const {
        return {"--item-host", QString::fromStdString(api_->hostPort()), "--feed-host",
                QString::fromStdString(api_->hostPort())};
    }
    // A share link on the API server; the ID reaches the handler as the item_id parameter.
    QString linkOf(const std::string& id) const {
        return QString::fromStdString(api_->origin() + "/item/" + id + "?app_id=1319");
    }
    // The address the API reply gives for `id`, and so what --print-url should print for it.
    QString videoOf(const std::string& id) const {
        return QString::fromStdString(videos_->origin() + "/v/" + id + ".mp4");
    }
    // Each video's bytes differ, and so does their length.
    static std::string bodyFor(const std::string& id) {
        // The length comes from the last three digits: an ID ending in 787 gives 100000 + 787 ×
        // 1000 = 887000 bytes, and one ending in 799 gives 899000.
        return zubrik::test::bodyOf(100'000 + std::stoul(id.substr(id.size() - 3)) * 1000);
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        QVERIFY(QFileInfo::exists(program()));
        // Without a namespace no server is made and network_ stays false, so every network row
        // skips.
        if (!zubrik::test::canMakeMountNamespace())
            return;
        network_ = true;
        bundle_ = home_.filePath("bundle.pem");
        // The system's certificates followed by the test CA; inside the namespace this file stands
        // where the system bundle is.
        QVERIFY(writeFile(bundle_, readFile(kSystemBundle) + '\n' + readFile(TestServer::caFile())));

        videos_.emplace(TestServer::Scheme::Http);
        videos_->server().Get(R"(/v/(\d+)\.mp4)", [this](const httplib::Request& req,
                                                         httplib::Response& res) {
            const std::string id = req.matches[1];
            if (id == kMissingVideoId) {
                res.status = 404;
                return;
            }
            // Each call to the provider sleeps, then writes 64 KiB. The slow video declares 512
            // MiB at about 1.3 MB/s, so it cannot end within the test; the paced one is 640 KiB,
            // or ten writes of 150 ms each.
            if (id == kSlowId || id == kPacedId) {
                const bool endless = id == kSlowId;
                const std::size_t length = endless ? 512u << 20 : 640u << 10;
                auto body = std::make_shared<std::string>(zubrik::test::bodyOf(64 * 1024));
                res.set_content_provider(
                    length, "video/mp4",
                    [this, body, endless](std::size_t, std::size_t, httplib::DataSink& sink) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(endless ? 50 : 150));
                        // stoppedBySignal waits on this count before it sends the signal.
                        slowBytesSent_ += static_cast<int>(body->size());
                        return sink.write(body->data(), body->size());
                    });
                return;
            }
            // Any other ID gets its full body, sized by bodyFor.
            zubrik::test::serveBody(res, bodyFor(id), "video/mp4");
        });
        videos_->start();

        api_.emplace(TestServer::Scheme::Https);
        api_->server().Get("/bds/webapi/item/detail/", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
            const std::string id = req.get_param_value("item_id");
            if (id == kRefusedId) {
                res.status = 503;
                return;
            }
            // apiHeld_ tells the test the request has arrived. The handler then waits up to 1000 ×
            // 20 ms = 20 s, or until apiRelease_ is set, and answers 503.
            if (id == kHangingId) {
                apiHeld_ = true;
                for (int i = 0; i < 1000 && !apiRelease_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                res.status = 503;
                return;
            }
            // The reply echoes the ID and points at this ID's video on the video server.
            res.set_content(R"({"data":{"item":{"item_id_str":")" + id +
                                R"(","origin_video_download":{"url_list":[{"url":")" +
                                videoOf(id).toStdString() + R"("}]}}}})",
                            "application/json");
        });
        api_->start();
    }

    // Ends a held request after each row, so it does not hold the server into later rows;
    // stoppedBySignal clears the flag again before it starts.
    void cleanup() { apiRelease_ = true; } // a held API request ends with its row

    // What is wrong is said on standard error, with status 2, before
    // anything is fetched; --help and --version go to standard output.
    void withoutNetwork_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");   // standard output holds this
        QTest::addColumn<QString>("error"); // standard error holds this
        const QString link = QStringLiteral("https://item.video.example/item/1");
        // Status 2 marks a usage error; each row checks only that standard error holds the given
        // text.
        QTest::newRow("no link") << QStringList{"--print-url"} << 2 << "" << "没有给出分享链接";
        QTest::newRow("unknown option") << QStringList{"--print-url", "--bogus", link} << 2 << ""
                                        << "bogus";
        QTest::newRow("both modes") << QStringList{"--print-url", "--download", link} << 2 << ""
                                    << "只能选一个";
        QTest::newRow("neither mode") << QStringList{link} << 2 << "" << "--print-url 或 --download";
        QTest::newRow("batch file that cannot be read")
            << QStringList{"--print-url", "-a", "/nonexistent/links.txt"} << 2 << ""
            << "/nonexistent/links.txt";
        QTest::newRow("batch file of comments only")
            << QStringList{"--print-url", "-a", "/dev/null"} << 2 << "" << "没有给出分享链接";
        QTest::newRow("host option that is no host")
            << QStringList{"--print-url", "--item-host", "a b/c", link} << 2 << ""
            << "--item-host 的值“a b/c”";
        QTest::newRow("output folder missing")
            << QStringList{"--download", "--output-dir", "/nonexistent/out", link} << 2 << ""
            << "/nonexistent/out";
        QTest::newRow("output folder without download")
            << QStringList{"--print-url", "--output-dir", "/tmp", link} << 2 << ""
            << "--output-dir";
        // An empty expected string always matches, so for help and version standard error is
        // checked by the empty test in withoutNetwork instead.
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--print-url" << "";
        // ZUBRIK_VERSION is a string literal that joins the literals next to it.
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << "zubrik " ZUBRIK_VERSION "\n" << "";
        // Recognised as the window recognises a link, failing without a request.
        QTest::newRow("not a share link")
            << QStringList{"--print-url", "just text"} << 1 << ""
            << "just text: 请输入正确的需要解析地址\n";
    }

    void withoutNetwork() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, error);
        QProcess run;
        // Started directly, not through startProgram: none of these rows touch the network, so
        // they need no namespace.
        run.setProcessEnvironment(programEnvironment(home_.path()));
        run.start(program(), arguments);
        QVERIFY(run.waitForFinished(30000));
        const QString stdOut = QString::fromUtf8(run.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(run.readAllStandardError());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), status);
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
        QVERIFY2(stdErr.contains(error), qPrintable(stdErr));
        // A success writes nothing on standard error, and a failure writes nothing on standard
        // output.
        if (status == 0)
            QVERIFY2(stdErr.isEmpty(), qPrintable(stdErr));
        else
            QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
    }

    void helpListsEveryOption() {
        const Outcome outcome = runProgram({"--help"});
        QCOMPARE(outcome.exitCode, 0);
        const QString help = QString::fromUtf8(outcome.out);
        for (const char* option : {"--print-url", "--download", "--output-dir <DIR>", "-a,",
                                   "--batch-file <FILE>", "--item-host <HOST>",
                                   "--feed-host <HOST>", "--help", "--version"})
            QVERIFY2(help.contains(QString::fromUtf8(option)), option);
    }

    // The hosts come from the user's configuration file when no option
    // gives them; a value there that is no host stops the run, naming the
    // file, the key and the value.
    void hostsFromConfiguration() {
        // Its own home, so this configuration file does not reach the other tests, which share
        // home_.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath(".config/zubrik"));
        const QString file = home.filePath(".config/zubrik/zubrik.conf");
        QVERIFY(writeFile(file, "[hosts]\nitem=not a host\n"));
        const QString link = QStringLiteral("https://item.video.example/item/1");
        const Outcome refused = runProgram({"--print-url", link}, {}, home.path());
        QCOMPARE(refused.exitCode, 2);
        // Only the part of the message from the path onwards is checked: the file, then the key in
        // [hosts] and the bad value.
        QVERIFY2(QString::fromUtf8(refused.err).contains(file + QStringLiteral("”中 [hosts] 的 item 值“not a host”")),
                 refused.err.constData());
        if (!network_)
            QSKIP("needs root and a mount namespace to trust the test CA");
        // No host options are passed below, so the API server can be reached only through the
        // hosts this file gives.
        QVERIFY(writeFile(file, "[hosts]\nitem=" + QByteArray::fromStdString(api_->hostPort()) +
                                    "\nfeed=" + QByteArray::fromStdString(api_->hostPort()) + "\n"));
        const std::string id = "6722937568188438787";
        const Outcome outcome = runProgram({"--print-url", linkOf(id)}, {}, home.path());
        QCOMPARE(outcome.err, QByteArray());
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(QString::fromUtf8(outcome.out), videoOf(id) + "\n");
    }

    void printUrl() {
        if (!network_)
            QSKIP("needs root and a mount namespace to trust the test CA");
        const std::string first = "6722937568188438787";
        const std::string second = "6722937568188438788";
        {
            const Outcome outcome =
                runProgram(QStringList{"--print-url", linkOf(first), linkOf(second)} +
                           hostOptions());
            QCOMPARE(outcome.err, QByteArray());
            QCOMPARE(outcome.exitCode, 0);
            QCOMPARE(QString::fromUtf8(outcome.out), videoOf(first) + "\n" + videoOf(second) + "\n");
        }
        // A link that fails among good ones: its line, the others' addresses.
        const Outcome outcome = runProgram(
            QStringList{"--print-url", linkOf(first), linkOf(kRefusedId), linkOf(second)} +
            hostOptions());
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(QString::fromUtf8(outcome.out), videoOf(first) + "\n" + videoOf(second) + "\n");
        QCOMPARE(QString::fromUtf8(outcome.err), linkOf(kRefusedId) + ": Http错误代码:503\n");
    }

    void batchFile() {
        if (!network_)
            QSKIP("needs root and a mount namespace to trust the test CA");
        const std::string first = "6722937568188438711";
        const std::string second = "6722937568188438722";
        // The refused link is behind a "#", so an exit of 0 shows that comment lines are skipped;
        // the blank lines, spaces and CRLF must not yield links either.
        const QByteArray text = "# links for today\n\n  " + linkOf(first).toUtf8() +
                                "  \r\n#" + linkOf(kRefusedId).toUtf8() + "\n   \n" +
                                linkOf(second).toUtf8() + "\n";
        const QString file = home_.filePath("links.txt");
        QVERIFY(writeFile(file, text));
        const QString expected = videoOf(first) + "\n" + videoOf(second) + "\n";
        // The same text is read once from the file and once from standard input through "-".
        for (const bool fromStdin : {false, true}) {
            const Outcome outcome =
                runProgram(QStringList{"--print-url", "-a", fromStdin ? "-" : file} + hostOptions(),
                           fromStdin ? text : QByteArray());
            QCOMPARE(outcome.err, QByteArray());
            QCOMPARE(outcome.exitCode, 0);
            QCOMPARE(QString::fromUtf8(outcome.out), expected);
        }
    }

    void download() {
        if (!network_)
            QSKIP("needs root and a mount namespace to trust the test CA");
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const std::string first = "6722937568188438787";
        const std::string second = "6722937568188438799";
        const QString firstFile = QString::fromStdString(first) + ".mp4";
        const QString secondFile = QString::fromStdString(second) + ".mp4";
        {
            const Outcome outcome = runProgram(QStringList{"--download", "--output-dir", out.path(),
                                                           linkOf(first), linkOf(kMissingVideoId),
                                                           linkOf(second)} +
                                               hostOptions());
            // The missing video fails on its own, and the other two are saved with their exact
            // bodies; the listing includes hidden entries, so no part file is left.
            QCOMPARE(outcome.exitCode, 1);
            QCOMPARE(QString::fromUtf8(outcome.err),
                     linkOf(kMissingVideoId) + ": 服务器返回 HTTP 404\n");
            QCOMPARE(outcome.out, QByteArray());
            QCOMPARE(entriesOf(out.path()), (QStringList{firstFile, secondFile}));
            QCOMPARE(readFile(out.filePath(firstFile)), QByteArray::fromStdString(bodyFor(first)));
            QCOMPARE(readFile(out.filePath(secondFile)), QByteArray::fromStdString(bodyFor(second)));
        }
        // Again: new names, and the file already there is left as it is.
        QVERIFY(writeFile(out.filePath(firstFile), "the user's own"));
        const Outcome outcome = runProgram(
            QStringList{"--download", "--output-dir", out.path(), linkOf(first), linkOf(second)} +
            hostOptions());
        QCOMPARE(outcome.err, QByteArray());
        QCOMPARE(outcome.exitCode, 0);
        const QString firstAgain = QString::fromStdString(first) + " (2).mp4";
        const QString secondAgain = QString::fromStdString(second) + " (2).mp4";
        QCOMPARE(entriesOf(out.path()), (QStringList{firstAgain, firstFile, secondAgain, secondFile}));
        QCOMPARE(readFile(out.filePath(firstFile)), QByteArray("the user's own"));
        QCOMPARE(readFile(out.filePath(firstAgain)), QByteArray::fromStdString(bodyFor(first)));
        QCOMPARE(readFile(out.filePath(secondAgain)), QByteArray::fromStdString(bodyFor(second)));
    }

    void stoppedBySignal_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("whileResolving"); // the next link's API request waits
        // Each status is 128 plus the signal number: SIGINT (2) gives 130 and SIGTERM (15) gives
        // 143.
        QTest::newRow("SIGINT") << SIGINT << 130 << false;
        QTest::newRow("SIGTERM") << SIGTERM << 143 << false;
        QTest::newRow("SIGINT while a link resolves") << SIGINT << 130 << true;
    }

    // Stopped mid-download, the program ends at once and leaves nothing in
    // the folder, not even its hidden part file; an API request under way
    // does not hold it up.
    void stoppedBySignal() {
        if (!network_)
            QSKIP("needs root and a mount namespace to trust the test CA");
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(bool, whileResolving);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // The servers and flags are shared across rows, so they are reset for each one.
        slowBytesSent_ = 0;
        apiHeld_ = false;
        apiRelease_ = false;
        QStringList links{linkOf(kSlowId)};
        if (whileResolving)
            links << linkOf(kHangingId);
        QProcess run;
        startProgram(run, QStringList{"--download", "--output-dir", out.path()} + links +
                              hostOptions());
        QVERIFY(run.waitForStarted(10000));
        // The wait lasts until more than 256 KiB has been served and the part file exists. In the
        // resolving row the second link's API request must also have arrived, so the signal lands
        // while that request is held.
        QTRY_VERIFY_WITH_TIMEOUT(slowBytesSent_ > 256 * 1024 && !entriesOf(out.path()).isEmpty() &&
                                     apiHeld_ == whileResolving,
                                 20000);
        // run's process ID is the program's, since both unshare and the shell exec into it.
        QCOMPARE(::kill(static_cast<pid_t>(run.processId()), signal), 0);
        // Well before the download (endless here) or the held request (20 s)
        // could end of itself.
        QVERIFY(run.waitForFinished(10000));
        // A normal exit with 130 or 143 shows the program handled the signal and ended itself,
        // rather than being killed by it.
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), status);
        QCOMPARE(entriesOf(out.path()), QStringList());
    }

    // On a terminal, standard error shows each download's figures and a
    // summary at the end.
    void progressOnTerminal() {
        if (!network_)
            QSKIP("needs root and a mount namespace to trust the test CA");
        // A pseudo-terminal 100 columns wide. The slave is passed by name to startProgram, which
        // sends standard error to it, so the program sees a terminal; the test's own slave
        // descriptor is then closed.
        int master = -1;
        int slave = -1;
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
        const QString slaveName = QString::fromLocal8Bit(::ttyname(slave));
        ::close(slave);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QProcess run;
        startProgram(run, QStringList{"--download", "--output-dir", out.path(), linkOf(kPacedId)} +
                              hostOptions(),
                     slaveName);
        QVERIFY(run.waitForStarted(10000));
        QByteArray shown;
        char buffer[4096];
        // Reads until read returns 0 or fails, as it does with nothing waiting on the non-blocking
        // master.
        const auto drain = [&] {
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                shown.append(buffer, n);
        };
        // The terminal is drained while the program runs, so a full pseudo-terminal buffer cannot
        // stall its output.
        while (!run.waitForFinished(50))
            drain();
        drain();
        ::close(master);
        QCOMPARE(run.exitCode(), 0);
        const QString text = QString::fromUtf8(shown);
        const QString name = QString::fromStdString(kPacedId) + ".mp4";
        // A figures line as progressLines formats it: the name, two spaces, the percentage, two
        // spaces and the rate.
        QVERIFY2(text.contains(QRegularExpression(name + R"(  \d+%  [\d.]+ [kM]?B/s)")),
                 qPrintable(text));
        QVERIFY2(text.contains("\x1b["), qPrintable(text)); // redrawn in place
        QVERIFY2(text.contains(QStringLiteral("已保存：") + out.filePath(name)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("完成：已保存 1 个，失败 0 个")), qPrintable(text));
    }
};

// A QCoreApplication with no GUI, so this test needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_CommandLine.moc"
