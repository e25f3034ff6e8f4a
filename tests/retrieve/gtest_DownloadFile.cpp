#include "platform/PartFile.h"
#include "retrieve/Module1.h"
#include "support/FolderFiles.h"
#include "support/Http2Server.h"
#include "support/RawServers.h"
#include "support/ServedBody.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

using namespace std::chrono_literals;
using namespace zubrik;
using namespace zubrik::test;

namespace {

using zubrik::test::entries;
using zubrik::test::readAll;

// Every entry of the folder, hidden ones included.
std::string show(const QStringList& list) {
    return list.join(QStringLiteral(", ")).toStdString();
}

// Longer than the 8 MiB the temporary file is checked after.
constexpr std::size_t kStalledLarge = 20 * 1024 * 1024;

// Stops a download that outlasts `limit` through its cancel token: a fault
// that retries or starts over for ever then fails its row within seconds,
// saying so, instead of holding the suite until its timeout.
class Deadline {
public:
    explicit Deadline(DownloadOptions& options, std::chrono::seconds limit = 20s) : limit_(limit) {
        options.cancel = stop_.get_token();
        watcher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!ended_.wait_for(lock, limit_, [this] { return done_; })) {
                expired_ = true;
                stop_.request_stop();
            }
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watcher_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // Empty while the download ended by itself.
    std::string expired() const {
        return expired_ ? "the download did not end within " + std::to_string(limit_.count()) +
                              " s: stopped"
                        : std::string();
    }

private:
    std::chrono::seconds limit_;
    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::atomic<bool> expired_{false};
    std::thread watcher_;
};

class DownloadFileTest : public ::testing::Test {
public:
    void SetUp() override {
        for (TestServer* s : {&http, &https})
            addRoutes(s->server());
        http.start();
        https.start();
        ASSERT_TRUE(folder.isValid());
        target = folder.path() + QStringLiteral("/21_05_07.mp4");
        options.caFile = TestServer::caFile();
        options.backoffUnit = 1ms; // retries wait 1, 2, 4, 8, 16 ms
    }
    void TearDown() override {
        holding = false;
        http.stop();
        https.stop();
    }

    void addRoutes(httplib::Server& s) {
        s.Get(R"(/body/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            serveBody(res, bodyOf(std::stoul(req.matches[1])), "video/mp4");
        });
        s.Get("/typeless", [](const httplib::Request&, httplib::Response& res) {
            serveBody(res, bodyOf(3000), "");
        });
        s.Get("/echo-headers", [](const httplib::Request& req, httplib::Response& res) {
            std::string seen = "\x01"; // a binary first byte: not a page
            for (const char* name : {"User-Agent", "Cache-Control", "Pragma", "Accept-Encoding"})
                seen += std::string(name) + "=" + req.get_header_value(name) + "\n";
            res.set_content(seen, "application/octet-stream");
        });
        // A coded body's first bytes: the gzip magic, then anything.
        s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content("\x1f\x8b\x08" + bodyOf(5000), "video/mp4");
        });
        s.Get("/identity", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "identity");
            res.set_content(bodyOf(5000), "video/mp4");
        });
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(bodyOf(5000), "video/mp4");
        });
        s.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            serveBody(res, bodyOf(300'000), "video/mp4", 100'000);
        });
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            serveBody(res, bodyOf(300'000), "video/mp4", 100'000,
                      [this] { return holding.load(); });
        });
        s.Get("/stall-large", [this](const httplib::Request&, httplib::Response& res) {
            serveBody(res, bodyOf(kStalledLarge), "video/mp4", 1024 * 1024,
                      [this] { return holding.load(); });
        });
        s.Get("/slow-but-moving", [](const httplib::Request&, httplib::Response& res) {
            // Ten pieces 150 ms apart: far longer in all than the stall limit,
            // never idle for as long.
            res.set_content_provider(10 * 100, "video/mp4",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(150ms);
                                         const std::string piece = bodyOf(1000).substr(offset, 100);
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "video/mp4", [](std::size_t offset, httplib::DataSink& sink) {
                    const std::string body = bodyOf(150'000);
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t piece = std::min<std::size_t>(7000, body.size() - offset);
                    return sink.write(body.data() + offset, piece);
                });
        });
        s.Get("/chunked-cut", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("video/mp4",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= 50'000)
                                                     return false; // gone before the last chunk
                                                 const std::string body = bodyOf(50'000);
                                                 return sink.write(body.data() + offset, 10'000);
                                             });
        });
        s.Get("/html-by-type", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(bodyOf(4000), "Text/HTML; charset=utf-8");
        });
        s.Get("/json-by-type", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(bodyOf(4000), "application/problem+json");
        });
        s.Get("/html-by-bytes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xEF\xBB\xBF \r\n<!DOCTYPE HTML><html><body>gone</body></html>",
                            "application/octet-stream");
        });
        s.Get("/json-by-bytes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\n  {\"error\": \"expired\"}", "video/mp4");
        });
        s.Get("/big-html-by-bytes", [](const httplib::Request&, httplib::Response& res) {
            serveBody(res, "<html>" + std::string(200'000, 'x'), "video/mp4");
        });
        s.Get("/to-body", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/body/5000");
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/video.mp4");
        });
        s.Get("/loop",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    }

    QString url(const std::string& path) const { return http.url(path); }

    TestServer http{TestServer::Scheme::Http};
    TestServer https{TestServer::Scheme::Https};
    std::atomic<bool> holding{true};
    QTemporaryDir folder;
    QString target;
    DownloadOptions options;
};

// The file's exact content, or the kind of failure (and then nothing on disk).
using Outcome = std::variant<std::string, FailureKind>;

struct Case {
    const char* name;
    std::function<QString(const DownloadFileTest&)> address;
    Outcome outcome;
};

} // namespace

// Every outcome of one call: its result and exactly what it left in the folder.
TEST_F(DownloadFileTest, OutcomeTable) {
    auto at = [](std::string path) {
        return [path](const DownloadFileTest& t) { return t.url(path); };
    };
    auto literal = [](QString text) { return [text](const DownloadFileTest&) { return text; }; };
    const std::string echoed =
        "\x01User-Agent=VB OpenUrl\nCache-Control=no-cache\nPragma=no-cache\n"
        "Accept-Encoding=identity\n";
    const std::vector<Case> cases = {
        {"empty body", at("/body/0"), FailureKind::EmptyBody},
        {"one byte", at("/body/1"), bodyOf(1)},
        {"multiple of 2048", at("/body/75776"), bodyOf(37 * 2048)},
        {"large body", at("/body/20971623"), bodyOf(20 * 1024 * 1024 + 103)},
        {"no content type", at("/typeless"), bodyOf(3000)},
        {"chunked body", at("/chunked"), bodyOf(150'000)},
        {"over https", [](const DownloadFileTest& t) { return t.https.url("/body/70000"); },
         bodyOf(70'000)},
        {"redirect followed", at("/to-body"), bodyOf(5000)},
        {"agent, no-cache and identity headers", at("/echo-headers"), echoed},
        {"identity named", at("/identity"), bodyOf(5000)},
        {"moving transfer slower than the stall limit", at("/slow-but-moving"), bodyOf(1000)},
        // The address cannot be opened.
        {"empty address", literal(""), FailureKind::BadAddress},
        {"malformed address", literal("http://exa mple.com/a b"), FailureKind::BadAddress},
        {"host does not resolve", literal("http://no-such-host.invalid/v.mp4"),
         FailureKind::Resolve},
        {"connection refused",
         [](const DownloadFileTest&) {
             TestServer closed(TestServer::Scheme::Http);
             closed.start();
             const QString gone = closed.url("/body/10");
             closed.stop();
             return gone;
         },
         FailureKind::CannotConnect},
        {"tls to a plain server",
         [](const DownloadFileTest& t) {
             return QString::fromStdString("https://" + t.http.hostPort() + "/body/10");
         },
         FailureKind::Tls},
        // Replies that must never become a file.
        {"404", at("/status/404"), FailureKind::HttpStatus},
        {"500", at("/status/500"), FailureKind::HttpStatus},
        {"301 without a location", at("/status/301"), FailureKind::HttpStatus},
        {"dropped mid-body", at("/drop"), FailureKind::CutShort},
        // Nothing ties a second reply to the first: each attempt starts over.
        {"chunked body cut", at("/chunked-cut"), FailureKind::CutShort},
        {"stalled", at("/stall"), FailureKind::Stalled},
        {"gzip-coded body", at("/gzip"), FailureKind::CodedBody},
        {"html by content type", at("/html-by-type"), FailureKind::RefusedContent},
        {"json by content type", at("/json-by-type"), FailureKind::RefusedContent},
        {"html by first bytes", at("/html-by-bytes"), FailureKind::RefusedContent},
        {"json by first bytes", at("/json-by-bytes"), FailureKind::RefusedContent},
        {"long html by first bytes", at("/big-html-by-bytes"), FailureKind::RefusedContent},
        {"redirect loop", at("/loop"), FailureKind::TooManyRedirects},
        {"redirect to file:", at("/to-file"), FailureKind::Scheme},
        {"redirect to ftp:", at("/to-ftp"), FailureKind::Scheme},
        {"file: address", literal("file:///etc/hostname"), FailureKind::Scheme},
        {"ftp: address", literal("ftp://127.0.0.1/v.mp4"), FailureKind::Scheme},
    };
    options.stallLimit = 1s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/21_05_07.mp4");
        const Deadline deadline(options);
        const auto result = Module1::DownloadFile(c.address(*this), path, options);
        ASSERT_EQ(deadline.expired(), "");
        const auto* saved = std::get_if<std::string>(&c.outcome);
        EXPECT_EQ(result.ok(), saved != nullptr) << result.debugText().toStdString();
        if (!result && !saved) {
            EXPECT_STREQ(kindName(result.kind()), kindName(std::get<FailureKind>(c.outcome)))
                << result.debugText().toStdString();
        }
        if (saved) {
            EXPECT_EQ(result.ok() ? result.value() : QString(), path);
            EXPECT_EQ(show(entries(dir.path())), "21_05_07.mp4");
            const QByteArray content = readAll(path);
            EXPECT_EQ(content.size(), static_cast<qsizetype>(saved->size()));
            EXPECT_TRUE(content == QByteArray::fromStdString(*saved));
        } else {
            EXPECT_EQ(show(entries(dir.path())), "");
        }
    }
}

// A download has no phase limit, only the stall limit: a video may take
// hours while it keeps moving. A reply that trickles for longer than the
// stall limit, never silent for it, is saved.
TEST_F(DownloadFileTest, TricklingReplyHasNoPhaseLimit) {
    EXPECT_EQ(DownloadOptions().phaseLimit, 0ms);
    const std::string body = bodyOf(100);
    RawServer server([&](const RawRequest&, int) {
        RawAnswer answer{rawReply(200, {"Content-Type: video/mp4"}, body)};
        answer.piece = 16; // about a second in all
        answer.pause = 100ms;
        return answer;
    });
    options.stallLimit = 400ms;
    const auto result = Module1::DownloadFile(server.url("/v.mp4"), target, options);
    ASSERT_TRUE(result.ok()) << result.debugText().toStdString();
    EXPECT_TRUE(readAll(target) == QByteArray::fromStdString(body));
}

// Without the test CA the server's certificate is not trusted.
TEST_F(DownloadFileTest, UntrustedCertificateFails) {
    options.caFile.clear();
    for (const DownloadOptions& without : {options, DownloadOptions{}}) {
        const auto result = Module1::DownloadFile(https.url("/body/100"), target, without);
        ASSERT_FALSE(result.ok());
        EXPECT_STREQ(kindName(result.kind()), kindName(FailureKind::Certificate));
    }
    EXPECT_TRUE(entries(folder.path()).isEmpty());
}

// libcurl reads some status lines it cannot parse as "200"; such a reply is
// no success, so its body never becomes a file.
TEST_F(DownloadFileTest, UnreadableStatusLineFails) {
    const QByteArray body("\0\0\0\x18"
                          "ftypmp42",
                          12);
    const QByteArray head = "Content-Type: video/mp4\r\nContent-Length: 12\r\n\r\n";
    const std::pair<QByteArray, bool> rows[] = {
        {"HTTP/1.1 200 OK\r\n", true},
        {"HTTP/P.1 302 Found\r\n", false},
        {"HTTP/ 200 OK\r\n", false},
        {"HTTP/1.1 2x0 OK\r\n", false},
    };
    for (const auto& [statusLine, readable] : rows) {
        SCOPED_TRACE(statusLine.toStdString());
        zubrik::test::RawServer server(statusLine + head + body);
        const auto result = Module1::DownloadFile(server.url() + "v.mp4", target, options);
        EXPECT_EQ(result.ok(), readable) << result.debugText().toStdString();
        if (!readable && !result) {
            EXPECT_EQ(result.kind(), FailureKind::UnreadableReply);
        }
        EXPECT_EQ(show(entries(folder.path())), readable ? "21_05_07.mp4" : "");
        QFile::remove(target);
    }
}

// Root ignores permission bits, so the folders here cannot hold files for anyone.
TEST_F(DownloadFileTest, UnwritableFolderFails) {
    const QString regularFile = folder.path() + QStringLiteral("/not-a-folder");
    {
        QFile file(regularFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    for (const QString& path : {regularFile + QStringLiteral("/21_05_07.mp4"),
                                folder.path() + QStringLiteral("/missing/21_05_07.mp4"),
                                QStringLiteral("/proc/21_05_07.mp4")}) {
        SCOPED_TRACE(path.toStdString());
        const auto result = Module1::DownloadFile(url("/body/5000"), path, options);
        ASSERT_FALSE(result);
        EXPECT_STREQ(kindName(result.kind()), kindName(FailureKind::FolderNotWritable));
        // The folder is named, so the user knows where the program cannot write.
        EXPECT_EQ(result.failure().detail, path.left(path.lastIndexOf(QLatin1Char('/'))));
    }
    EXPECT_EQ(show(entries(folder.path())), "not-a-folder");
    EXPECT_EQ(readAll(regularFile), QByteArray("keep"));
}

// A child process whose files may not grow past a limit stands in for a full
// disk; it reports the result through its exit status. The last row, with
// room to spare, shows the child can download at all.
// Lowers this process's file-size limit for its lifetime: a write past it
// then fails with EFBIG, as on a full disk. In-process rather than in a forked
// child, since a child of a threaded process may not run libcurl safely.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cap{limit, saved_.rlim_max};
        ok_ = setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST_F(DownloadFileTest, FullDiskFails) {
    const QString address = url("/body/3000000");
    const std::vector<std::pair<rlim_t, bool>> rows = {
        {64 * 1024, false}, {1024 * 1024 + 10, false}, {2999999, false}, {3000000, true}};
    for (const auto& [limit, fits] : rows) {
        SCOPED_TRACE(limit);
        std::optional<zubrik::Result<QString>> result;
        {
            FileSizeCap cap(limit);
            ASSERT_TRUE(cap.ok());
            result = Module1::DownloadFile(address, target, options);
        }
        EXPECT_EQ(result->ok(), fits);
        if (!fits && !result->ok()) {
            EXPECT_STREQ(kindName(result->kind()), kindName(FailureKind::DiskFull));
        }
        if (fits) {
            EXPECT_TRUE(readAll(target) == QByteArray::fromStdString(bodyOf(3'000'000)));
            QFile::remove(target);
        }
        EXPECT_EQ(show(entries(folder.path())), "");
    }
}

TEST_F(DownloadFileTest, ExistingFilesAreNeverTouched) {
    const QString second = folder.path() + QStringLiteral("/21_05_07 (2).mp4");
    for (const QString& path : {target, second}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an older video, longer than nothing");
    }
    const auto failed = Module1::DownloadFile(url("/status/404"), target, options);
    EXPECT_FALSE(failed);
    const auto result = Module1::DownloadFile(url("/body/5000"), target, options);
    ASSERT_TRUE(result) << result.debugText().toStdString();
    EXPECT_EQ(result.value(), folder.path() + QStringLiteral("/21_05_07 (3).mp4"));
    EXPECT_TRUE(readAll(result.value()) == QByteArray::fromStdString(bodyOf(5000)));
    for (const QString& path : {target, second})
        EXPECT_EQ(readAll(path), QByteArray("an older video, longer than nothing"));
    EXPECT_EQ(show(entries(folder.path())), "21_05_07 (2).mp4, 21_05_07 (3).mp4, 21_05_07.mp4");
}

TEST_F(DownloadFileTest, NumberedNamesKeepTheExtension) {
    EXPECT_EQ(zubrik::numberedPath(QStringLiteral("/a.b/21_05_07.mp4"), 2),
              QStringLiteral("/a.b/21_05_07 (2).mp4"));
    EXPECT_EQ(zubrik::numberedPath(QStringLiteral("/a.b/video"), 3),
              QStringLiteral("/a.b/video (3)"));
    EXPECT_EQ(zubrik::numberedPath(QStringLiteral("/d/.hidden"), 2),
              QStringLiteral("/d/.hidden (2)"));
    EXPECT_EQ(zubrik::numberedPath(QStringLiteral("/d/v.mp4"), 1), QStringLiteral("/d/v.mp4"));
}

// Two downloads to the same path at the same time, both in flight before
// either ends, give two whole files.
TEST_F(DownloadFileTest, SimultaneousDownloadsToOnePathGiveTwoFiles) {
    std::atomic<int> arrived{0};
    TestServer gate(TestServer::Scheme::Http);
    gate.server().Get("/pair", [&arrived](const httplib::Request&, httplib::Response& res) {
        ++arrived;
        for (int i = 0; i < 500 && arrived < 2; ++i)
            std::this_thread::sleep_for(10ms);
        serveBody(res, bodyOf(200'000), "video/mp4");
    });
    gate.start();
    std::optional<zubrik::Result<QString>> first, second;
    std::thread a([&] { first = Module1::DownloadFile(gate.url("/pair"), target, options); });
    std::thread b([&] { second = Module1::DownloadFile(gate.url("/pair"), target, options); });
    a.join();
    b.join();
    ASSERT_TRUE(*first && *second);
    EXPECT_NE(first->value(), second->value());
    EXPECT_EQ(show(entries(folder.path())), "21_05_07 (2).mp4, 21_05_07.mp4");
    for (const QString& path : {first->value(), second->value()})
        EXPECT_TRUE(readAll(path) == QByteArray::fromStdString(bodyOf(200'000)));
}

TEST_F(DownloadFileTest, CancelStopsAndLeavesNothing) {
    std::stop_source stop;
    options.cancel = stop.get_token();
    std::atomic<std::int64_t> received{0};
    options.progress = [&](std::int64_t got, std::int64_t) { received = got; };
    std::optional<zubrik::Result<QString>> result;
    std::thread worker([&] { result = Module1::DownloadFile(url("/stall"), target, options); });
    // The temporary file exists once the first bytes are in, locked against
    // a sweep of stale temporary files.
    while (received < 100'000)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(entries(folder.path()).size(), 1);
    const QString part = entries(folder.path()).value(0);
    EXPECT_TRUE(part.startsWith(QStringLiteral(".21_05_07.mp4.")));
    EXPECT_TRUE(part.endsWith(QStringLiteral(".part")));
    {
        const int fd = ::open(QFile::encodeName(folder.path() + "/" + part).constData(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        if (fd >= 0)
            ::close(fd);
    }
    stop.request_stop();
    worker.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_STREQ(kindName(result->kind()), kindName(FailureKind::Cancelled));
    EXPECT_EQ(show(entries(folder.path())), "");
}

// The temporary file removed, or replaced by another file or by a symbolic
// link to one, while the body comes: the download fails as a file failure,
// and the finished name never names anything. A large body fails soon after
// (the file is checked every 8 MiB), not once all of it is in. What has the
// temporary name then is not the download's to remove.
TEST_F(DownloadFileTest, SwappedTemporaryFileFails) {
    enum class Swap { Removed, OtherFile, Link };
    const QByteArray other = QFile::encodeName(folder.path() + QStringLiteral("/other"));
    const QByteArray swapped = QFile::encodeName(folder.path() + QStringLiteral("/swap"));
    // Puts the swap in place of the folder's one file, the temporary file.
    auto swap = [&](Swap how) {
        const QStringList names = entries(folder.path());
        if (names.size() != 1)
            return false;
        const QByteArray part = QFile::encodeName(folder.path() + QLatin1Char('/') + names[0]);
        QFile file(QFile::decodeName(other));
        if (!file.open(QIODevice::WriteOnly) || file.write("another file!!") != 14)
            return false;
        file.close();
        switch (how) {
        case Swap::Removed:
            return ::unlink(part.constData()) == 0 && ::unlink(other.constData()) == 0;
        case Swap::OtherFile:
            return ::rename(other.constData(), part.constData()) == 0;
        case Swap::Link:
            return ::symlink(other.constData(), swapped.constData()) == 0 &&
                   ::rename(swapped.constData(), part.constData()) == 0;
        }
        return false;
    };
    struct Row {
        const char* name;
        Swap swap;
        std::string path;
        std::int64_t cut;
        std::int64_t size;
    };
    constexpr std::int64_t kLargeCut = 1024 * 1024;
    const std::vector<Row> rows = {
        {"removed", Swap::Removed, "/stall", 100'000, 300'000},
        {"other file", Swap::OtherFile, "/stall", 100'000, 300'000},
        {"link to another file", Swap::Link, "/stall", 100'000, 300'000},
        {"large body, removed", Swap::Removed, "/stall-large", kLargeCut, kStalledLarge},
        {"large body, other file", Swap::OtherFile, "/stall-large", kLargeCut, kStalledLarge},
        {"large body, link to another file", Swap::Link, "/stall-large", kLargeCut, kStalledLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        holding = true;
        std::atomic<std::int64_t> received{0};
        options.progress = [&](std::int64_t got, std::int64_t) { received = got; };
        std::optional<zubrik::Result<QString>> result;
        std::thread worker([&] { result = Module1::DownloadFile(url(row.path), target, options); });
        for (int i = 0; i < 1000 && received < row.cut; ++i)
            std::this_thread::sleep_for(5ms);
        const bool swappedIn = swap(row.swap);
        holding = false;
        worker.join();
        ASSERT_TRUE(swappedIn) << show(entries(folder.path()));
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(*result) << result->value().toStdString();
        EXPECT_STREQ(kindName(result->kind()), kindName(FailureKind::FileIo));
        if (row.size > 8 * 1024 * 1024) {
            EXPECT_LT(received, row.size / 2) << "noticed only at the end";
        }
        EXPECT_FALSE(QFileInfo::exists(target) || QFileInfo(target).isSymLink());
        const QStringList left = entries(folder.path());
        if (row.swap == Swap::Removed) {
            EXPECT_EQ(show(left), "");
        } else {
            ASSERT_EQ(left.size(), row.swap == Swap::Link ? 2 : 1) << show(left);
            EXPECT_EQ(readAll(folder.path() + QLatin1Char('/') + left[0]),
                      QByteArray("another file!!"));
        }
        for (const QString& name : left)
            QFile::remove(folder.path() + QLatin1Char('/') + name);
    }
}

// A download in progress is its user's alone: another user could read it,
// or hold a lock on it that keeps the sweep from cleaning it up. The
// finished file gets the permissions the user's umask gives.
TEST_F(DownloadFileTest, PrivateWhileRunningThenAsTheUmaskSays) {
    for (const mode_t mask : {mode_t{022}, mode_t{007}}) {
        SCOPED_TRACE(mask);
        holding = true;
        std::atomic<std::int64_t> received{0};
        options.progress = [&](std::int64_t got, std::int64_t) { received = got; };
        const mode_t saved = ::umask(mask);
        std::optional<zubrik::Result<QString>> result;
        std::thread worker([&] { result = Module1::DownloadFile(url("/stall"), target, options); });
        for (int i = 0; i < 1000 && received < 100'000; ++i)
            std::this_thread::sleep_for(5ms);
        const QStringList running = entries(folder.path());
        struct stat part {};
        const int partFound =
            running.size() == 1
                ? ::stat(QFile::encodeName(folder.filePath(running[0])).constData(), &part)
                : -1;
        holding = false;
        worker.join();
        ::umask(saved);
        ASSERT_EQ(partFound, 0) << show(running);
        EXPECT_EQ(part.st_mode & 07777, 0600u);
        ASSERT_TRUE(result.has_value() && *result) << result->debugText().toStdString();
        struct stat finished {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &finished), 0);
        EXPECT_EQ(finished.st_mode & 07777, 0666u & ~mask);
        QFile::remove(target);
    }
}

TEST_F(DownloadFileTest, ProgressCountsUpToTheAnnouncedSize) {
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    options.progress = [&](std::int64_t got, std::int64_t total) { seen.emplace_back(got, total); };
    ASSERT_TRUE(Module1::DownloadFile(url("/body/1000000"), target, options));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(std::int64_t{1'000'000}, std::int64_t{1'000'000}));
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1].first, seen[i].first);
}

// ---- Resuming and retrying, against a raw server that logs every request ----

namespace {

// What one request asked for: its Range and If-Range ("" when absent).
struct Asked {
    std::string range;
    std::string ifRange;
    bool operator==(const Asked&) const = default;
};

std::vector<Asked> asked(const RawServer& server) {
    std::vector<Asked> all;
    for (const RawRequest& request : server.requests())
        all.push_back(
            {request.header("range").value_or(""), request.header("if-range").value_or("")});
    return all;
}

std::string show(const std::vector<Asked>& all) {
    std::string text;
    for (const Asked& a : all)
        text += "[" + a.range + " | " + a.ifRange + "] ";
    return text;
}

const std::string kV1 = bodyOf(300'000);
const std::string kV2 = [] {
    std::string body = bodyOf(300'000);
    std::reverse(body.begin() + 1, body.end()); // same size and first byte, other content
    return body;
}();
const ServedFile kFile1{kV1, "video/mp4", "\"v1\"", "", true};
const ServedFile kFile2{kV2, "video/mp4", "\"v2\"", "", true};
const std::string kMid = bodyOf(1'500'000); // under the size that is split
const ServedFile kMidFile{kMid, "video/mp4", "\"v1\"", "", true};

const std::string kV800 = bodyOf(800'000);

// The request as a server that ignores If-Range sees it.
RawRequest withoutIfRange(RawRequest request) {
    std::erase_if(request.headers, [](const auto& h) { return h.first == "if-range"; });
    return request;
}

// The request as if it asked for no more than up to byte `last`.
RawRequest upTo(RawRequest request, std::size_t last) {
    for (auto& [name, value] : request.headers) {
        if (name == "range")
            value = value.substr(0, value.find('-') + 1) + std::to_string(last);
    }
    return request;
}

RawAnswer dropped(RawAnswer answer, std::size_t bodyBytes) {
    answer.dropBodyAfter(bodyBytes);
    return answer;
}

struct ResumeCase {
    const char* name;
    RawServer::Script script;
    Outcome outcome;
    int retries; // reported with a failure
    std::vector<Asked> requests;
    std::vector<std::pair<int, int>> waits; // the attempt and its wait in backoff units
};

} // namespace

// Each row: what a server does request by request, the bytes on disk (or the
// failure), every request the download made, and every wait before a retry.
TEST_F(DownloadFileTest, ResumeMatrix) {
    const Asked plain{"", ""};
    const Asked resume{"bytes=100000-299999", "\"v1\""};
    const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
    const ServedFile byDate{kV1, "video/mp4", "", date, true};
    const std::string date2 = "Thu, 22 Oct 2015 07:28:00 GMT";
    const ServedFile byDate2{kV2, "video/mp4", "", date2, true};
    const ServedFile untied1{kV1, "video/mp4", "", "", true};
    const ServedFile untied2{kV2, "video/mp4", "", "", true};
    const ServedFile both1{kV1, "video/mp4", "\"v1\"", date, true};
    const ServedFile both2{kV2, "video/mp4", "\"v2\"", date, true};
    const ServedFile eightHundred{kV800, "video/mp4", "\"v8\"", "", true};
    ServedFile noRanges = kFile1;
    noRanges.ranges = false;
    const auto status = [](int code, std::vector<std::string> lines = {}) {
        return RawAnswer{rawReply(code, lines, code == 416 ? "" : "busy")};
    };
    const std::vector<ResumeCase> cases = {
        {"drop mid-body, then a 206 resume",
         [](const RawRequest& r, int i) {
             return i == 0 ? dropped(answerFor(kFile1, r), 100'000) : answerFor(kFile1, r);
         },
         kV1,
         0,
         {plain, resume},
         {{1, 1}}},
        {"drop after a long stretch: resumed at once, uncounted",
         [](const RawRequest& r, int i) {
             return i == 0 ? dropped(answerFor(kMidFile, r), 1'200'000) : answerFor(kMidFile, r);
         },
         kMid,
         0,
         {plain, {"bytes=1200000-1499999", "\"v1\""}},
         {}},
        {"no ETag: If-Range is the Last-Modified date",
         [&](const RawRequest& r, int i) {
             return i == 0 ? dropped(answerFor(byDate, r), 100'000) : answerFor(byDate, r);
         },
         kV1,
         0,
         {plain, {"bytes=100000-299999", date}},
         {{1, 1}}},
        {"server ignores Range: 200 on resume starts over",
         [&](const RawRequest& r, int i) {
             return i == 0 ? dropped(answerFor(noRanges, r), 100'000) : answerFor(noRanges, r);
         },
         kV1,
         0,
         {plain, resume},
         {{1, 1}}},
        {"ETag changed between attempts: the new body, whole",
         [](const RawRequest& r, int i) {
             return i == 0 ? dropped(answerFor(kFile1, r), 100'000) : answerFor(kFile2, r);
         },
         kV2,
         0,
         {plain, resume},
         {{1, 1}}},
        {"416 starts over once",
         [&](const RawRequest& r, int i) {
             return i == 0   ? dropped(answerFor(kFile1, r), 100'000)
                    : i == 1 ? status(416, {"Content-Range: bytes */300000"})
                             : answerFor(kFile1, r);
         },
         kV1,
         0,
         {plain, resume, plain},
         {{1, 1}}},
        {"416 a second time fails",
         [&](const RawRequest& r, int i) {
             return i % 2 == 0 ? dropped(answerFor(kFile1, r), 100'000)
                               : status(416, {"Content-Range: bytes */300000"});
         },
         FailureKind::BadRange,
         1,
         {plain, resume, plain, resume},
         {{1, 1}, {1, 1}}},
        {"Content-Range that does not fit starts over",
         [](const RawRequest& r, int i) {
             if (i == 1)
                 return RawAnswer{rawReply(206, {"Content-Range: bytes 0-299999/300000"}, kV1)};
             return i == 0 ? dropped(answerFor(kFile1, r), 100'000) : answerFor(kFile1, r);
         },
         kV1,
         0,
         {plain, resume, plain},
         {{1, 1}}},
        {"503, then success",
         [&](const RawRequest& r, int i) { return i == 0 ? status(503) : answerFor(kFile1, r); },
         kV1,
         0,
         {plain, plain},
         {{1, 1}}},
        {"429 with Retry-After",
         [&](const RawRequest& r, int i) {
             return i == 0 ? status(429, {"Retry-After: 3"}) : answerFor(kFile1, r);
         },
         kV1,
         0,
         {plain, plain},
         {{1, 3}}},
        {"Retry-After is honoured up to 30 s",
         [&](const RawRequest& r, int i) {
             return i == 0 ? status(503, {"Retry-After: 3600"}) : answerFor(kFile1, r);
         },
         kV1,
         0,
         {plain, plain},
         {{1, 30}}},
        {"after an outage is over, a later failure counts its own retries only",
         [&](const RawRequest& r, int i) {
             if (i == 0)
                 return dropped(answerFor(kFile1, r), 100'000);
             if (i == 1) // the resume brings new bytes, though fewer than asked
                 return answerFor(kFile1, upTo(r, 199'999));
             return status(404);
         },
         FailureKind::HttpStatus,
         0,
         {plain, resume, {"bytes=200000-299999", "\"v1\""}},
         {{1, 1}}},
        {"Retry-After as a date 40 s past the reply's Date: 30 s, then the rest",
         [&](const RawRequest& r, int i) {
             // The server's clock is years off ours; it asks for its own 12:00:40.
             const std::string until = "Retry-After: Mon, 01 Jan 2001 12:00:40 GMT";
             if (i == 0)
                 return status(503, {"Date: Mon, 01 Jan 2001 12:00:00 GMT", until});
             if (i == 1)
                 return status(503, {"Date: Mon, 01 Jan 2001 12:00:30 GMT", until});
             return answerFor(kFile1, r);
         },
         kV1,
         0,
         {plain, plain, plain},
         {{1, 30}, {2, 10}}},
        {"Retry-After of an hour every time: 30 s waits up to 300 s in all, then it fails",
         [&](const RawRequest&, int) { return status(503, {"Retry-After: 3600"}); },
         FailureKind::HttpStatus, 10, std::vector<Asked>(11, plain),
         [] {
             std::vector<std::pair<int, int>> waits;
             for (int attempt = 1; attempt <= 10; ++attempt)
                 waits.emplace_back(attempt, 30);
             return waits;
         }()},
        {"404 is requested exactly once",
         [&](const RawRequest&, int) { return status(404); },
         FailureKind::HttpStatus,
         0,
         {plain},
         {}},
        {"503 every time: five retries, backing off",
         [&](const RawRequest&, int) { return status(503); },
         FailureKind::HttpStatus,
         5,
         std::vector<Asked>(6, plain),
         {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}}},
        {"cut at the same byte every time: five retries without a new byte",
         [](const RawRequest& r, int i) {
             return dropped(answerFor(kFile1, r), i == 0 ? 100'000 : 0);
         },
         FailureKind::CutShort,
         5,
         {plain, resume, resume, resume, resume, resume},
         {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}}},
        {"an empty 200 to a resume is an empty body, never a file",
         [](const RawRequest& r, int i) {
             return i == 0
                        ? dropped(answerFor(kFile1, r), 100'000)
                        : RawAnswer{rawReply(200, {"ETag: \"v1\"", "Content-Type: video/mp4"}, "")};
         },
         FailureKind::EmptyBody,
         1,
         {plain, resume},
         {{1, 1}}},
        {"no validator: a drop starts over from the first byte",
         [&](const RawRequest& r, int i) {
             return i == 0 ? dropped(answerFor(untied1, r), 100'000) : answerFor(untied1, r);
         },
         kV1,
         0,
         {plain, plain},
         {{1, 1}}},
        {"no validator, the body changed meanwhile: the new body whole, never a mix",
         [&](const RawRequest& r, int i) {
             return i == 0 ? dropped(answerFor(untied1, r), 100'000) : answerFor(untied2, r);
         },
         kV2,
         0,
         {plain, plain},
         {{1, 1}}},
        {"no validator, cut at the same byte every time: five retries",
         [&](const RawRequest& r, int) { return dropped(answerFor(untied1, r), 100'000); },
         FailureKind::CutShort,
         5,
         std::vector<Asked>(6, plain),
         {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}}},
        {"206 with a new ETag (If-Range ignored): starts over",
         [](const RawRequest& r, int i) {
             if (i == 0)
                 return dropped(answerFor(kFile1, r), 100'000);
             return answerFor(kFile2, i == 1 ? withoutIfRange(r) : r);
         },
         kV2,
         0,
         {plain, resume, plain},
         {{1, 1}}},
        {"206 with a new Last-Modified (If-Range ignored): starts over",
         [&](const RawRequest& r, int i) {
             if (i == 0)
                 return dropped(answerFor(byDate, r), 100'000);
             return answerFor(byDate2, i == 1 ? withoutIfRange(r) : r);
         },
         kV2,
         0,
         {plain, {"bytes=100000-299999", date}, plain},
         {{1, 1}}},
        {"206 of another body a second time fails",
         [](const RawRequest& r, int i) {
             if (i % 2 == 0)
                 return dropped(answerFor(kFile1, r), 100'000);
             return answerFor(kFile2, withoutIfRange(r));
         },
         FailureKind::BodyChanged,
         1,
         {plain, resume, plain, resume},
         {{1, 1}, {1, 1}}},
        {"ETag and Last-Modified, only the ETag changed: If-Range names the ETag",
         [&](const RawRequest& r, int i) {
             return i == 0 ? dropped(answerFor(both1, r), 100'000) : answerFor(both2, r);
         },
         kV2,
         0,
         {plain, resume},
         {{1, 1}}},
        {"206 to a request without Range, a part only: never a file",
         [](const RawRequest&, int) {
             return RawAnswer{
                 rawReply(206, {"Content-Range: bytes 200-699/1000"}, kV1.substr(0, 500))};
         },
         FailureKind::BadRange,
         0,
         {plain, plain},
         {}},
        {"206 to a request without Range, covering the whole body",
         [](const RawRequest&, int) {
             return RawAnswer{rawReply(206, {"Content-Range: bytes 0-299999/300000"}, kV1)};
         },
         kV1,
         0,
         {plain},
         {}},
        {"Retry-After: 0 waits the backoff step",
         [&](const RawRequest&, int) { return status(503, {"Retry-After: 0"}); },
         FailureKind::HttpStatus,
         5,
         std::vector<Asked>(6, plain),
         {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}}},
        {"Retry-After beyond any int waits the 30 s cap",
         [&](const RawRequest& r, int i) {
             return i == 0 ? status(503, {"Retry-After: 99999999999999"}) : answerFor(kFile1, r);
         },
         kV1,
         0,
         {plain, plain},
         {{1, 30}}},
        {"a body cut every 100,000 bytes, seven times, still completes",
         [&](const RawRequest& r, int) { return dropped(answerFor(eightHundred, r), 100'000); },
         kV800,
         0,
         {plain,
          {"bytes=100000-799999", "\"v8\""},
          {"bytes=200000-799999", "\"v8\""},
          {"bytes=300000-799999", "\"v8\""},
          {"bytes=400000-799999", "\"v8\""},
          {"bytes=500000-799999", "\"v8\""},
          {"bytes=600000-799999", "\"v8\""},
          {"bytes=700000-799999", "\"v8\""}},
         std::vector<std::pair<int, int>>(7, {1, 1})},
        {"a page on resume is refused, not retried",
         [](const RawRequest& r, int i) {
             ServedFile page = kFile1;
             page.type = "text/html";
             return i == 0 ? dropped(answerFor(kFile1, r), 100'000) : answerFor(page, r);
         },
         FailureKind::RefusedContent,
         1,
         {plain, resume},
         {{1, 1}}},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.script);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/21_05_07.mp4");
        std::vector<std::pair<int, int>> waits;
        options.retryWait = [&](int attempt, std::chrono::milliseconds wait) {
            waits.emplace_back(attempt, static_cast<int>(wait / options.backoffUnit));
        };
        const Deadline deadline(options);
        const auto result = Module1::DownloadFile(server.url("/v.mp4"), path, options);
        ASSERT_EQ(deadline.expired(), "");
        if (const auto* saved = std::get_if<std::string>(&c.outcome)) {
            ASSERT_TRUE(result) << result.debugText().toStdString();
            EXPECT_EQ(show(entries(dir.path())), "21_05_07.mp4");
            EXPECT_TRUE(readAll(path) == QByteArray::fromStdString(*saved));
        } else {
            ASSERT_FALSE(result);
            EXPECT_STREQ(kindName(result.kind()), kindName(std::get<FailureKind>(c.outcome)));
            EXPECT_EQ(result.failure().retries, c.retries);
            EXPECT_EQ(show(entries(dir.path())), "");
        }
        EXPECT_EQ(show(asked(server)), show(c.requests));
        EXPECT_EQ(waits, c.waits);
    }
}

// A reset (not an orderly end) in the middle of the body: the download asks
// for the rest from where its bytes end.
TEST_F(DownloadFileTest, ResetMidBodyResumes) {
    RawServer server([](const RawRequest& r, int i) {
        RawAnswer answer = answerFor(kFile1, r);
        if (i == 0) {
            answer.dropBodyAfter(150'000);
            answer.reset = true;
        }
        return answer;
    });
    const auto result = Module1::DownloadFile(server.url("/v.mp4"), target, options);
    ASSERT_TRUE(result) << result.debugText().toStdString();
    EXPECT_TRUE(readAll(target) == QByteArray::fromStdString(kV1));
    const std::vector<Asked> all = asked(server);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].ifRange, "\"v1\"");
    EXPECT_TRUE(all[1].range.rfind("bytes=", 0) == 0) << all[1].range;
}

// The answer of a server holding `file` over HTTP/2: as answerFor() gives it.
Http2Server::Answer answerOverHttp2(const ServedFile& file, const Http2Server::Request& request) {
    RawRequest raw;
    raw.headers = request.headers;
    const std::string reply = answerFor(file, raw).bytes;
    const std::size_t headEnd = reply.find("\r\n\r\n");
    Http2Server::Answer answer;
    answer.status = std::stoi(reply.substr(9, 3));
    answer.body = reply.substr(headEnd + 4);
    for (std::size_t at = reply.find("\r\n"); at < headEnd;) {
        const std::size_t next = reply.find("\r\n", at + 2);
        const std::string line = reply.substr(at + 2, next - at - 2);
        const std::size_t colon = line.find(": ");
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        // HTTP/2 has no Connection header; the server announces the length.
        if (name != "connection" && name != "content-length")
            answer.headers.emplace_back(name, line.substr(colon + 2));
        at = next;
    }
    return answer;
}

// Over HTTP/2 a break may be one stream reset while its connection lives on
// (libcurl: "stream was not closed cleanly"), or the whole session ended over
// a protocol error (libcurl: "error in the HTTP2 framing layer"): either is a
// break like a dropped connection, so the download asks for the rest, as it
// would over HTTP/1.1.
TEST_F(DownloadFileTest, Http2BreaksResume) {
    using Cut = Http2Server::Answer::Cut;
    const std::pair<const char*, Cut> rows[] = {
        {"stream reset", Cut::ResetStream},
        {"session broken", Cut::BreakSession},
    };
    for (const auto& [name, cut] : rows) {
        SCOPED_TRACE(name);
        Http2Server server([cut](const Http2Server::Request& r, int i) {
            Http2Server::Answer answer = answerOverHttp2(kFile1, r);
            if (i == 0) {
                answer.cut = cut;
                answer.cutAfter = 100'000;
            }
            return answer;
        });
        std::vector<std::pair<int, int>> waits;
        options.retryWait = [&](int attempt, std::chrono::milliseconds wait) {
            waits.emplace_back(attempt, static_cast<int>(wait / options.backoffUnit));
        };
        const Deadline deadline(options);
        const auto result = Module1::DownloadFile(server.url("/v.mp4"), target, options);
        ASSERT_EQ(deadline.expired(), "");
        EXPECT_TRUE(result) << result.debugText().toStdString();
        if (!result)
            continue;
        EXPECT_TRUE(readAll(target) == QByteArray::fromStdString(kV1));
        const std::vector<Http2Server::Request> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].header("range"), "bytes=100000-299999");
        EXPECT_EQ(requests[1].header("if-range"), "\"v1\"");
        EXPECT_EQ(waits, (std::vector<std::pair<int, int>>{{1, 1}}));
        QFile::remove(target);
    }
}

// A stop request during a wait before a retry ends the download at once: the
// wait here would last an hour.
TEST_F(DownloadFileTest, CancelDuringBackoffWait) {
    RawServer server([](const RawRequest&, int) { return RawAnswer{rawReply(503, {}, "busy")}; });
    std::stop_source stop;
    options.cancel = stop.get_token();
    options.backoffUnit = std::chrono::hours(1);
    options.retryWait = [&](int, std::chrono::milliseconds) {
        std::thread([&stop] {
            std::this_thread::sleep_for(50ms); // surely inside the wait by then
            stop.request_stop();
        }).detach();
    };
    const auto result = Module1::DownloadFile(server.url("/v.mp4"), target, options);
    ASSERT_FALSE(result);
    EXPECT_STREQ(kindName(result.kind()), kindName(FailureKind::Cancelled));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(show(entries(folder.path())), "");
}

// ---- Several connections ----

namespace {

const std::string kLarge = bodyOf(4 * 1024 * 1024 + 123);
const ServedFile kLargeFile{kLarge, "video/mp4", "\"big\"", "", true};

// The first reply comes slowly, so the split happens while it runs.
RawAnswer paced(RawAnswer answer) {
    answer.piece = 64 * 1024;
    answer.pause = 5ms;
    return answer;
}

// Lets `count` server threads through together (or each after 5 s).
class Rendezvous {
public:
    explicit Rendezvous(int count) : count_(count) {}
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        if (++arrived_ >= count_)
            all_.notify_all();
        all_.wait_for(lock, 5s, [this] { return arrived_ >= count_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int count_;
    int arrived_ = 0;
};

struct Span {
    std::int64_t first;
    std::int64_t last;
};

std::optional<Span> spanOf(const std::string& range) {
    if (range.rfind("bytes=", 0) != 0 || range.back() == '-')
        return std::nullopt;
    const std::size_t dash = range.find('-');
    return Span{std::stoll(range.substr(6, dash - 6)), std::stoll(range.substr(dash + 1))};
}

} // namespace

class SegmentedDownloadTest : public DownloadFileTest {
public:
    // Downloads the large file from `server` and checks the file and that the
    // ranged requests, each with If-Range, cover the body's tail exactly once
    // (a refused or broken request's part counted where it was served).
    void downloadAndCheck(RawServer& server, const ServedFile& file = kLargeFile) {
        downloadAndCheck(server, file, 20s);
    }
    // The same, stopped after `limit`.
    void downloadAndCheck(RawServer& server, const ServedFile& file, std::chrono::seconds limit) {
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        options.progress = [&](std::int64_t got, std::int64_t total) {
            progress.emplace_back(got, total);
        };
        const Deadline deadline(options, limit);
        const auto result = Module1::DownloadFile(server.url("/v.mp4"), target, options);
        ASSERT_EQ(deadline.expired(), "") << "asked: " << show(asked(server));
        ASSERT_TRUE(result) << result.debugText().toStdString();
        EXPECT_EQ(show(entries(folder.path())), "21_05_07.mp4");
        EXPECT_TRUE(readAll(target) == QByteArray::fromStdString(file.body));
        const std::int64_t size = static_cast<std::int64_t>(file.body.size());
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), std::make_pair(size, size));
        const std::vector<Asked> all = asked(server);
        std::size_t ranged = 0;
        for (const Asked& a : all) {
            if (a.range.empty())
                continue;
            ++ranged;
            EXPECT_EQ(a.ifRange, "\"big\"");
            const std::optional<Span> span = spanOf(a.range);
            ASSERT_TRUE(span) << a.range;
            EXPECT_LT(span->first, size);
            EXPECT_LE(span->last, size - 1);
        }
        EXPECT_GE(ranged, 2u) << show(all);
    }
};

// The ranged requests' parts meet end to end up to the body's last byte.
void expectPartsMeet(const RawServer& server, std::size_t size = kLarge.size()) {
    std::vector<Span> spans;
    for (const Asked& a : asked(server)) {
        if (!a.range.empty())
            spans.push_back(*spanOf(a.range));
    }
    ASSERT_FALSE(spans.empty());
    std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.first < b.first; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_EQ(spans[i].first, spans[i - 1].last + 1);
    EXPECT_EQ(spans.back().last, static_cast<std::int64_t>(size) - 1);
}

TEST_F(SegmentedDownloadTest, LargeBodyComesOverSeveralConnections) {
    RawServer server([](const RawRequest& r, int i) {
        return i == 0 ? paced(answerFor(kLargeFile, r)) : answerFor(kLargeFile, r);
    });
    downloadAndCheck(server);
    expectPartsMeet(server);
}

// A connection done with its share takes over the second half of the
// largest share still being fetched, so every connection stays busy to the
// end: here the second share comes slowly, and the first connection, done
// early, takes over its second half.
TEST_F(SegmentedDownloadTest, FreeConnectionTakesOverHalfOfTheLargestShare) {
    options.maxConnections = 2;
    const ServedFile file{bodyOf(9 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    RawServer server([&](const RawRequest& r, int i) {
        RawAnswer answer = paced(answerFor(file, r));
        if (i > 0)
            answer.pause = 20ms; // a quarter of the first connection's pace
        return answer;
    });
    downloadAndCheck(server, file);
    const std::int64_t size = static_cast<std::int64_t>(file.body.size());
    const std::vector<Asked> all = asked(server);
    ASSERT_GE(all.size(), 3u) << show(all);
    const std::optional<Span> second = spanOf(all[1].range);
    ASSERT_TRUE(second) << show(all);
    EXPECT_EQ(second->last, size - 1);
    const std::optional<Span> takenOver = spanOf(all[2].range);
    ASSERT_TRUE(takenOver) << show(all);
    EXPECT_GT(takenOver->first, second->first + 1024 * 1024);
    EXPECT_LE(takenOver->first, size - 1024 * 1024);
    EXPECT_EQ(takenOver->last, size - 1);
}

// One part's connection breaks twice; that part alone resumes, each time
// from where its bytes end, up to its own end.
TEST_F(SegmentedDownloadTest, OneSegmentDroppedTwice) {
    std::mutex mutex;
    std::string victim; // the end of the first part asked for with a range
    int drops = 0;
    RawServer server([&](const RawRequest& r, int i) {
        RawAnswer answer = answerFor(kLargeFile, r);
        if (i == 0)
            return paced(answer);
        const std::string range = r.header("range").value_or("");
        const std::string end = range.substr(range.find('-'));
        std::lock_guard lock(mutex);
        if (victim.empty())
            victim = end;
        if (end == victim && drops < 2) {
            ++drops;
            answer.dropBodyAfter(100'000);
        }
        return answer;
    });
    downloadAndCheck(server);
    std::vector<Span> victimSpans;
    for (const Asked& a : asked(server)) {
        if (!a.range.empty() && a.range.substr(a.range.find('-')) == victim)
            victimSpans.push_back(*spanOf(a.range));
    }
    ASSERT_EQ(victimSpans.size(), 3u);
    EXPECT_EQ(victimSpans[1].first, victimSpans[0].first + 100'000);
    EXPECT_EQ(victimSpans[2].first, victimSpans[0].first + 200'000);
}

// The server turns away one connection (the one for the last part): the
// download carries on with fewer, and that part is fetched once a connection
// is free.
TEST_F(SegmentedDownloadTest, OneConnectionRefused) {
    const std::pair<const char*, RawAnswer> refusals[] = {
        {"closed without a reply",
         RawAnswer{"", std::string::npos, false, std::string::npos, true}},
        {"503", RawAnswer{rawReply(503, {}, "busy")}},
        {"429", RawAnswer{rawReply(429, {"Retry-After: 60"}, "")}},
    };
    for (const auto& [name, refusal] : refusals) {
        SCOPED_TRACE(name);
        const std::string lastPart = "-" + std::to_string(kLarge.size() - 1);
        std::atomic<bool> refused{false};
        RawServer server([&](const RawRequest& r, int i) {
            const std::string range = r.header("range").value_or("");
            if (range.ends_with(lastPart) && !refused.exchange(true))
                return refusal;
            return i == 0 ? paced(answerFor(kLargeFile, r)) : answerFor(kLargeFile, r);
        });
        std::vector<int> waits;
        options.retryWait = [&](int attempt, std::chrono::milliseconds) {
            waits.push_back(attempt);
        };
        downloadAndCheck(server);
        const std::vector<Asked> all = asked(server);
        const auto last = std::find_if(all.begin(), all.end(),
                                       [&](const Asked& a) { return a.range.ends_with(lastPart); });
        ASSERT_NE(last, all.end());
        // The refused part was asked for again, whole, and no retry waited.
        EXPECT_EQ(std::count(all.begin(), all.end(), *last), 2) << show(all);
        EXPECT_TRUE(waits.empty());
        QFile::remove(target);
    }
}

// A server that answers a range request with the whole body gets one
// connection for all of it.
TEST_F(SegmentedDownloadTest, RangeAnsweredWithWholeBody) {
    ServedFile ignoring = kLargeFile;
    ignoring.ranges = false;
    ignoring.body = kLarge;
    // Every ranged request (one for each connection's share but the first's)
    // is in before any is answered, so the test does not depend on how many
    // leave before the whole body stops them.
    const int ranged = options.maxConnections - 1;
    Rendezvous allAsked(ranged);
    RawServer server([&](const RawRequest& r, int i) {
        if (i == 0) // announces ranges, then ignores them
            return paced(answerFor(kLargeFile, r));
        allAsked.arriveAndWait();
        return answerFor(ignoring, r);
    });
    downloadAndCheck(server);
    EXPECT_EQ(server.requests().size(), std::size_t(1 + ranged)) << show(asked(server));
}

// A server that serves one connection only: every part is taken on by the
// first connection, which asked for the whole body anyway.
TEST_F(SegmentedDownloadTest, EveryExtraConnectionRefused) {
    RawServer server([](const RawRequest& r, int i) {
        return i == 0 ? paced(answerFor(kLargeFile, r)) : RawAnswer{rawReply(503, {}, "busy")};
    });
    std::vector<int> waits;
    options.retryWait = [&](int attempt, std::chrono::milliseconds) { waits.push_back(attempt); };
    downloadAndCheck(server);
    EXPECT_TRUE(waits.empty());
}

// The stall limit holds per connection: a part whose connection goes quiet
// is asked for again from where its bytes end, while the others go on.
TEST_F(SegmentedDownloadTest, OnePartStalls) {
    options.stallLimit = 300ms;
    std::mutex mutex;
    std::string held; // the range whose connection goes quiet
    RawServer server([&](const RawRequest& r, int i) {
        RawAnswer answer = answerFor(kLargeFile, r);
        if (i == 0)
            return paced(answer);
        std::lock_guard lock(mutex);
        if (held.empty()) {
            held = r.header("range").value_or("");
            answer.holdAfter = answer.bytes.find("\r\n\r\n") + 4 + 100'000;
        }
        return answer;
    });
    downloadAndCheck(server);
    const std::vector<Asked> all = asked(server);
    const Span stalled = *spanOf(held);
    const bool resumed = std::any_of(all.begin(), all.end(), [&](const Asked& a) {
        const std::optional<Span> span = spanOf(a.range);
        return span && span->first == stalled.first + 100'000 && span->last == stalled.last;
    });
    EXPECT_TRUE(resumed) << show(all);
}

// A server that goes down at once: the replies armed here break after a
// number of bytes, each waiting at its cut until all `connections` have
// reached theirs, and from then the server stays down for 300 ms. Its lock
// also guards the counters of the test that uses it.
struct ServerGoesDown {
    explicit ServerGoesDown(int connections) : connections(connections) {}

    void breakTogether(RawAnswer& answer, std::size_t after) {
        answer.dropBodyAfter(after);
        answer.atCut = [this] {
            std::unique_lock lock(mutex);
            if (++atCut == connections) {
                since = std::chrono::steady_clock::now();
                cut.notify_all();
            }
            cut.wait_for(lock, 5s, [&] { return atCut >= connections; });
        };
    }
    // Called under `mutex`.
    bool down() const {
        return !since || std::chrono::steady_clock::now() - *since < 300ms;
    }

    const int connections;
    std::mutex mutex;

private:
    std::condition_variable cut;
    int atCut = 0;
    std::optional<std::chrono::steady_clock::time_point> since;
};

// A server restart, Wi-Fi gone for a moment: every connection breaks at
// once, and for a while nothing answers. That is one outage: one probe tries
// again on the backoff schedule, and once it brings bytes every other part
// goes again at once, while the probe's reply is still coming.
TEST_F(SegmentedDownloadTest, OneOutageCountsOnce) {
    options.backoffUnit = 50ms;
    const ServedFile file{bodyOf(16 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    constexpr int kConnections = 8;
    ServerGoesDown outage(kConnections);
    int refused = 0;
    bool probeServed = false;
    std::atomic<bool> probeDone{false};
    std::vector<bool> arrivedWhileProbeRan; // for each request after the probe's
    RawServer server([&](const RawRequest& r, int i) {
        RawAnswer answer = answerFor(file, r);
        if (i < kConnections) { // the first round: all break together
            outage.breakTogether(answer, 500'000);
            return i == 0 ? paced(answer) : answer;
        }
        std::lock_guard lock(outage.mutex);
        if (outage.down()) {
            ++refused; // the server is down: closed without a reply
            RawAnswer none;
            none.refuse = true;
            return none;
        }
        if (!probeServed) {
            probeServed = true;
            answer = paced(answer); // the probe's reply comes slowly
            answer.atCut = [&] { probeDone = true; };
            return answer;
        }
        arrivedWhileProbeRan.push_back(!probeDone);
        return answer;
    });
    std::vector<int> waits;
    options.retryWait = [&](int attempt, std::chrono::milliseconds) { waits.push_back(attempt); };
    downloadAndCheck(server, file);
    // One retry count for the whole outage, one probe at a time.
    ASSERT_FALSE(waits.empty());
    for (std::size_t n = 0; n < waits.size(); ++n)
        EXPECT_EQ(waits[n], static_cast<int>(n) + 1);
    EXPECT_LE(waits.size(), 4u);
    EXPECT_EQ(refused, static_cast<int>(waits.size()) - 1);
    // The other seven parts asked again while the probe's reply still came.
    EXPECT_EQ(arrivedWhileProbeRan.size(), static_cast<std::size_t>(kConnections - 1));
    for (const bool during : arrivedWhileProbeRan)
        EXPECT_TRUE(during);
}

// A server that serves three connections at a time and turns the others
// away with 503: the turned-away parts wait for a connection of those it
// keeps, and the refusals stay few instead of growing with the parts.
TEST_F(SegmentedDownloadTest, RefusedExtraConnectionsLowerTheCap) {
    const ServedFile file{bodyOf(32 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    std::mutex mutex;
    int active = 0;
    int refusals = 0;
    RawServer server([&](const RawRequest& r, int i) {
        std::lock_guard lock(mutex);
        if (active >= 3) {
            ++refusals;
            return RawAnswer{rawReply(503, {}, "busy")};
        }
        ++active;
        RawAnswer answer = answerFor(file, r);
        answer.atCut = [&] {
            std::lock_guard done(mutex);
            --active;
        };
        return i == 0 ? paced(answer) : answer;
    });
    std::vector<int> waits;
    options.retryWait = [&](int attempt, std::chrono::milliseconds) { waits.push_back(attempt); };
    downloadAndCheck(server, file);
    EXPECT_LT(refusals, 10) << show(asked(server));
    EXPECT_TRUE(waits.empty());
}

// A reply whose announced length is larger than the folder's free space is
// refused at once, before any of it is reserved or waited for.
TEST_F(DownloadFileTest, LengthBeyondTheFreeSpaceIsRefusedAtOnce) {
    RawServer server([](const RawRequest&, int) {
        RawAnswer answer{"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nETag: \"x\"\r\n"
                         "Content-Length: 1152921504606846976\r\n\r\n" +
                         bodyOf(100)};
        answer.holdAfter = answer.bytes.size(); // then nothing more
        return answer;
    });
    options.stallLimit = 2s;
    const auto result = Module1::DownloadFile(server.url("/v.mp4"), target, options);
    ASSERT_FALSE(result);
    EXPECT_STREQ(kindName(result.kind()), kindName(FailureKind::DiskFull));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(show(entries(folder.path())), "");
}

// Connections are kept alive: a range asked for with its real end ends by
// itself, and the next request goes out on the same connection. A server
// that sends at most 1 MiB per reply gets the rest of each share asked for
// again, on the connection it came on.
TEST_F(SegmentedDownloadTest, OneConnectionServesSeveralRanges) {
    options.maxConnections = 2;
    const ServedFile file{bodyOf(8 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    RawServer server(
        [&](const RawRequest& r, int i) {
            if (i == 0)
                return paced(answerFor(file, r));
            RawRequest capped = r;
            const std::optional<Span> span = spanOf(r.header("range").value_or(""));
            if (span) {
                const std::int64_t last = std::min(span->last, span->first + 1024 * 1024 - 1);
                std::erase_if(capped.headers, [](const auto& h) { return h.first == "range"; });
                capped.headers.emplace_back("range", "bytes=" + std::to_string(span->first) + "-" +
                                                         std::to_string(last));
            }
            return answerFor(file, capped);
        },
        RawServer::Serving::Parallel, RawServer::Reuse::KeepAlive);
    downloadAndCheck(server, file);
    std::map<int, int> perConnection;
    for (const RawRequest& request : server.requests())
        ++perConnection[request.connection];
    int most = 0;
    for (const auto& [connection, requests] : perConnection)
        most = std::max(most, requests);
    EXPECT_GE(most, 3) << show(asked(server));
    EXPECT_LT(server.accepted(), static_cast<int>(server.requests().size()));
}

// A download the user started at https never continues over plain http: not
// after a redirect, a chain of them, a resume after a break, or on a further
// connection. One started at http may be redirected to either scheme.
TEST_F(DownloadFileTest, RedirectsBetweenSchemes) {
    // Declared first, so that they outlive the servers' threads.
    std::atomic<int> plainHits{0};
    const std::string large = bodyOf(4 * 1024 * 1024 + 123);
    TestServer secure(TestServer::Scheme::Https);
    TestServer plain(TestServer::Scheme::Http);
    for (TestServer* s : {&secure, &plain}) {
        httplib::Server& routes = s->server();
        routes.Get("/v.mp4",
                   [s, &plain, &plainHits](const httplib::Request&, httplib::Response& res) {
                       if (s == &plain)
                           ++plainHits;
                       serveBody(res, bodyOf(5000), "video/mp4");
                   });
        routes.Get("/to-http", [&plain](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain.origin() + "/v.mp4");
        });
        routes.Get("/to-https", [&secure](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(secure.origin() + "/v.mp4");
        });
        routes.Get("/via-https", [&secure](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(secure.origin() + "/to-http");
        });
        // The first request is cut short; the resume is sent to plain http.
        // (An ETag, so that the rest is asked for rather than the whole again.)
        routes.Get("/resume-to-http",
                   [&plain](const httplib::Request& req, httplib::Response& res) {
                       if (req.has_header("Range")) {
                           res.set_redirect(plain.origin() + "/v.mp4");
                           return;
                       }
                       res.set_header("ETag", "\"r\"");
                       serveBody(res, bodyOf(300'000), "video/mp4", 100'000);
                   });
        // A large body, slowly, so further connections start while it runs;
        // they are sent to plain http.
        routes.Get("/split-to-http",
                   [&plain, &large](const httplib::Request& req, httplib::Response& res) {
                       if (req.has_header("Range")) {
                           res.set_redirect(plain.origin() + "/v.mp4");
                           return;
                       }
                       res.set_header("Accept-Ranges", "bytes");
                       res.set_header("ETag", "\"s\"");
                       res.set_content_provider(
                           large.size(), "video/mp4",
                           [&large](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(5ms);
                               const std::size_t piece =
                                   std::min<std::size_t>(64 * 1024, large.size() - offset);
                               return sink.write(large.data() + offset, piece);
                           });
                   });
    }
    secure.start();
    plain.start();

    struct Row {
        const char* name;
        QString address;
        Outcome outcome;
    };
    const std::vector<Row> rows = {
        {"https to https", secure.url("/to-https"), bodyOf(5000)},
        {"http to http", plain.url("/to-http"), bodyOf(5000)},
        {"http to https", plain.url("/to-https"), bodyOf(5000)},
        {"https to http", secure.url("/to-http"), FailureKind::InsecureRedirect},
        {"https to https to http", secure.url("/via-https"), FailureKind::InsecureRedirect},
        {"resume sent to http", secure.url("/resume-to-http"), FailureKind::InsecureRedirect},
        {"further connection sent to http", secure.url("/split-to-http"),
         FailureKind::InsecureRedirect},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/21_05_07.mp4");
        plainHits = 0;
        const auto result = Module1::DownloadFile(row.address, path, options);
        const auto* saved = std::get_if<std::string>(&row.outcome);
        EXPECT_EQ(result.ok(), saved != nullptr) << result.debugText().toStdString();
        if (saved) {
            EXPECT_TRUE(readAll(path) == QByteArray::fromStdString(*saved));
            continue;
        }
        if (!result) {
            EXPECT_STREQ(kindName(result.kind()), kindName(std::get<FailureKind>(row.outcome)))
                << result.debugText().toStdString();
        }
        EXPECT_EQ(plainHits, 0);
        EXPECT_EQ(show(entries(dir.path())), "");
    }
}

// A server that drops every connection after so many bytes drops a kept-alive
// one early in its latest request. What counts is the stretch the connection
// carried over all its requests: its part goes again at once, with no wait.
TEST_F(SegmentedDownloadTest, KeptAliveConnectionDroppedAfterALongStretchGoesOnAtOnce) {
    options.maxConnections = 2;
    options.backoffUnit = 1s; // a wait would show
    const ServedFile file{bodyOf(8 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    constexpr std::size_t kPerReply = 1024 * 1024;
    constexpr std::size_t kPerConnection = 2 * kPerReply + kPerReply / 2;
    std::mutex mutex;
    std::map<int, std::size_t> carried; // body bytes each connection was given
    int droppedLate = 0;                // drops in a connection's second or later reply
    RawServer server(
        [&](const RawRequest& r, int i) {
            RawRequest capped = r;
            if (const std::optional<Span> span = spanOf(r.header("range").value_or(""))) {
                const std::int64_t last =
                    std::min<std::int64_t>(span->last, span->first + kPerReply - 1);
                std::erase_if(capped.headers, [](const auto& h) { return h.first == "range"; });
                capped.headers.emplace_back("range", "bytes=" + std::to_string(span->first) + "-" +
                                                         std::to_string(last));
            }
            RawAnswer answer = answerFor(file, capped);
            if (i == 0)
                answer = paced(answer);
            const std::size_t body = answer.bytes.size() - (answer.bytes.find("\r\n\r\n") + 4);
            std::lock_guard lock(mutex);
            std::size_t& sent = carried[r.connection];
            if (sent + body > kPerConnection) {
                answer.dropBodyAfter(kPerConnection - sent);
                droppedLate += sent > 0;
            }
            sent += body;
            return answer;
        },
        RawServer::Serving::Parallel, RawServer::Reuse::KeepAlive);
    std::vector<int> waits;
    options.retryWait = [&](int attempt, std::chrono::milliseconds) { waits.push_back(attempt); };
    downloadAndCheck(server, file);
    EXPECT_GE(droppedLate, 1) << show(asked(server));
    EXPECT_TRUE(waits.empty()) << show(asked(server));
}

// ---- The end of the body, the tail and the breaks ----

// A body whose end was never announced (no Content-Length, no chunks) ends
// where the connection closes, and a connection cut half-way closes just the
// same. The download confirms the end by asking for what follows, tied to
// the validator: more bytes continue the body, a 416 says there is no more.
// With no validator or no ranges nothing can confirm it, and the download
// fails rather than keep what may be half a video.
TEST_F(DownloadFileTest, UnannouncedEndIsConfirmedByARange) {
    const std::string body = bodyOf(300'000);
    const std::string half = body.substr(0, 150'000);
    const ServedFile file{body, "video/mp4", "\"nl\"", "", true};
    const std::vector<std::string> tied = {"Content-Type: video/mp4", "Accept-Ranges: bytes",
                                           "ETag: \"nl\""};
    const std::vector<std::string> noValidator = {"Content-Type: video/mp4",
                                                  "Accept-Ranges: bytes"};
    const std::vector<std::string> noRanges = {"Content-Type: video/mp4", "ETag: \"nl\""};
    const RawServer::Script served = [&](const RawRequest& r, int) { return answerFor(file, r); };
    const RawServer::Script bare416 = [](const RawRequest&, int) {
        return RawAnswer{rawReply(416, {}, "")};
    };
    struct Row {
        const char* name;
        std::vector<std::string> lines;   // of the first reply, which names no length
        std::string sent;                 // its body up to the close
        RawServer::Script later;          // every later request; none: the first reply again
        std::optional<std::string> saved; // none: the download fails and leaves nothing
        std::string confirming;           // the Range of the second and last request, if saved
    };
    const std::vector<Row> rows = {
        {"cut half-way, the rest by 206", tied, half, served, body, "bytes=150000-"},
        {"closed at the end, 416 naming the length", tied, body, served, body, "bytes=300000-"},
        {"closed at the end, bare 416", tied, body, bare416, body, "bytes=300000-"},
        {"no validator, closed at the end", noValidator, body, nullptr, std::nullopt, ""},
        {"no validator, cut half-way", noValidator, half, nullptr, std::nullopt, ""},
        {"no ranges, closed at the end", noRanges, body, nullptr, std::nullopt, ""},
        {"no ranges, cut half-way", noRanges, half, nullptr, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/21_05_07.mp4");
        RawServer server([&](const RawRequest& r, int i) {
            if (i > 0 && row.later)
                return row.later(r, i);
            return RawAnswer{rawReplyUntilClose(200, row.lines, row.sent)};
        });
        const auto result = Module1::DownloadFile(server.url("/v.mp4"), path, options);
        if (!row.saved) {
            EXPECT_FALSE(result) << show(asked(server));
            EXPECT_EQ(show(entries(dir.path())), "");
            continue;
        }
        ASSERT_TRUE(result) << result.debugText().toStdString();
        EXPECT_TRUE(readAll(path) == QByteArray::fromStdString(*row.saved))
            << "saved " << QFileInfo(path).size() << " bytes";
        const std::vector<Asked> expected = {{"", ""}, {row.confirming, "\"nl\""}};
        EXPECT_EQ(show(asked(server)), show(expected));
    }
}

namespace {

// The first byte a Range header asks for, also of an open-ended one.
std::optional<std::int64_t> rangeStart(const std::string& range) {
    if (range.rfind("bytes=", 0) != 0 || range.size() < 7 || !std::isdigit(range[6]))
        return std::nullopt;
    return std::stoll(range.substr(6));
}

// Whether some request asked for a range that starts at a byte for which
// `starts` holds.
bool anyRangeStarting(const RawServer& server, const std::function<bool(std::int64_t)>& starts) {
    const std::vector<Asked> all = asked(server);
    return std::any_of(all.begin(), all.end(), [&](const Asked& a) {
        const std::optional<std::int64_t> start = rangeStart(a.range);
        return start && starts(*start);
    });
}

} // namespace

class SegmentedTailTest : public SegmentedDownloadTest {
public:
    // downloadAndCheck, stopped after `bound`, far above what it needs: one
    // that would run for days fails with a clear message instead.
    void downloadAndCheckWithin(std::chrono::seconds bound, RawServer& server,
                                const ServedFile& file = kLargeFile) {
        downloadAndCheck(server, file, bound);
    }
};

// One part comes at a drip, a byte every 50 ms for ever: never quiet for
// the stall limit, yet it would hold the download for days. The connections
// that are done take over what is left of it, down to its last bytes.
TEST_F(SegmentedTailTest, DrippingPartIsTakenOverToItsLastBytes) {
    const ServedFile file{bodyOf(8 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    std::mutex mutex;
    int ranged = 0;
    std::string dripping; // the range that drips
    RawServer server([&](const RawRequest& r, int i) {
        RawAnswer answer = answerFor(file, r);
        if (i == 0)
            return paced(answer);
        std::lock_guard lock(mutex);
        if (r.header("range") && ++ranged == 3) {
            dripping = *r.header("range");
            answer.dripBody(1, 50ms);
        }
        return answer;
    });
    downloadAndCheckWithin(60s, server, file);
    std::lock_guard lock(mutex);
    const std::optional<Span> slow = spanOf(dripping);
    ASSERT_TRUE(slow) << "no third range was asked for: " << show(asked(server));
    EXPECT_TRUE(anyRangeStarting(
        server, [&](std::int64_t start) { return start > slow->first && start <= slow->last; }))
        << "dripping " << dripping << "; asked: " << show(asked(server));
}

// The first reply's head comes, then nothing: its length, ranges and
// validator are known, so the other connections start without waiting for
// its first bytes, and take over its part long before the stall limit.
TEST_F(SegmentedTailTest, FirstReplySilentAfterItsHead) {
    RawServer server([](const RawRequest& r, int i) {
        RawAnswer answer = answerFor(kLargeFile, r);
        if (i == 0)
            answer.holdAfterHead();
        return answer;
    });
    downloadAndCheckWithin(30s, server);
}

// The first reply's body comes at 50 bytes a second: the other connections
// start while it drips, and take over its part.
TEST_F(SegmentedTailTest, FirstReplyAtFiftyBytesASecond) {
    RawServer server([](const RawRequest& r, int i) {
        RawAnswer answer = answerFor(kLargeFile, r);
        if (i == 0)
            answer.dripBody(5, 100ms);
        return answer;
    });
    downloadAndCheckWithin(30s, server);
}

// One connection breaks early while the others bring bytes: that is no
// outage, so its part is asked for again at once, from where its bytes end,
// with no wait before it.
TEST_F(SegmentedTailTest, EarlyDropWhileOthersDeliverGoesAgainAtOnce) {
    options.backoffUnit = 1s; // a wait would show, in the callback and in time
    const ServedFile file{bodyOf(16 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    std::mutex mutex;
    std::string victim; // the range whose connection breaks
    RawServer server([&](const RawRequest& r, int) {
        // Every part at the same pace, so all run together.
        RawAnswer answer = answerFor(file, r);
        answer.piece = 64 * 1024;
        answer.pause = 10ms;
        std::lock_guard lock(mutex);
        if (victim.empty() && r.header("range")) {
            victim = *r.header("range");
            answer.dropBodyAfter(100'000);
        }
        return answer;
    });
    std::vector<std::chrono::milliseconds> waits;
    options.retryWait = [&](int, std::chrono::milliseconds wait) { waits.push_back(wait); };
    downloadAndCheckWithin(30s, server, file);
    EXPECT_TRUE(waits.empty()) << "waited " << waits.front().count() << " ms before a retry";
    std::lock_guard lock(mutex);
    const std::optional<Span> dropped = spanOf(victim);
    ASSERT_TRUE(dropped) << victim;
    EXPECT_TRUE(anyRangeStarting(
        server, [&](std::int64_t start) { return start == dropped->first + 100'000; }))
        << "dropped " << victim << "; asked: " << show(asked(server));
}

// A server restart: every connection breaks at once and for a while every
// request gets a 503. Those refusals are the outage, not a wish for fewer
// connections: once the server answers again, the download is back on
// several connections at once. Each connection carried a good stretch
// before the cut, so each part goes again at once and meets the refusals
// itself (after a short stretch the outage's probe alone would meet them).
TEST_F(SegmentedTailTest, AfterAShortOutageSeveralConnectionsComeBack) {
    options.backoffUnit = 50ms;
    const ServedFile file{bodyOf(32 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    constexpr int kConnections = 8;
    ServerGoesDown outage(kConnections);
    int refused = 0;
    int serving = 0; // requests answered at this moment since the server is back
    int mostAtOnce = 0;
    RawServer server([&](const RawRequest& r, int i) {
        RawAnswer answer = answerFor(file, r);
        if (i < kConnections) { // the first round: all break together
            outage.breakTogether(answer, 1536 * 1024);
            return i == 0 ? paced(answer) : answer;
        }
        std::lock_guard lock(outage.mutex);
        if (outage.down()) {
            ++refused; // restarting
            return RawAnswer{rawReply(503, {}, "busy")};
        }
        answer = paced(answer); // so that requests served together overlap
        mostAtOnce = std::max(mostAtOnce, ++serving);
        answer.atEnd = [&] {
            std::lock_guard done(outage.mutex);
            --serving;
        };
        return answer;
    });
    downloadAndCheckWithin(30s, server, file);
    std::lock_guard lock(outage.mutex);
    EXPECT_GT(refused, 0);
    EXPECT_GE(mostAtOnce, 4) << show(asked(server));
}

// A range request answered with 200, the same validator and the whole body
// (a server that claims ranges and sometimes ignores them) is the same body:
// nothing fetched is thrown away, the received count never falls, and the
// download does not start over and over.
TEST_F(SegmentedTailTest, RangeAnsweredWithTheSameBodyWhole) {
    const ServedFile file{bodyOf(8 * 1024 * 1024), "video/mp4", "\"big\"", "", true};
    constexpr std::size_t kMostRequests = 2 * 8 + 2;
    const std::pair<const char*, std::function<bool(int ranged)>> rows[] = {
        {"the third range", [](int ranged) { return ranged == 3; }},
        {"every range", [](int) { return true; }},
    };
    for (const auto& [name, answeredWhole] : rows) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/21_05_07.mp4");
        std::mutex mutex;
        int ranged = 0;
        RawServer server([&](const RawRequest& r, int i) {
            if (i == 0)
                return paced(answerFor(file, r));
            std::lock_guard lock(mutex);
            if (r.header("range") && answeredWhole(++ranged)) {
                RawRequest whole = r; // as if it had asked for no range
                std::erase_if(whole.headers, [](const auto& h) { return h.first == "range"; });
                return paced(answerFor(file, whole));
            }
            return answerFor(file, r);
        });
        std::vector<std::int64_t> received;
        options.progress = [&](std::int64_t got, std::int64_t) { received.push_back(got); };
        const Deadline deadline(options, 30s);
        const auto result = Module1::DownloadFile(server.url("/v.mp4"), path, options);
        ASSERT_TRUE(result) << result.debugText().toStdString() << "; " << deadline.expired()
                            << "; " << server.requests().size() << " requests";
        EXPECT_TRUE(readAll(path) == QByteArray::fromStdString(file.body));
        std::vector<std::pair<std::int64_t, std::int64_t>> falls;
        for (std::size_t n = 1; n < received.size(); ++n) {
            if (received[n] < received[n - 1])
                falls.emplace_back(received[n - 1], received[n]);
        }
        EXPECT_TRUE(falls.empty()) << "received fell " << falls.size() << " times, first from "
                                   << falls.front().first << " to " << falls.front().second;
        EXPECT_LE(server.requests().size(), kMostRequests) << show(asked(server));
    }
}
