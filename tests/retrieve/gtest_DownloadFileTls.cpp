// What TLS costs a download over several HTTPS connections: the certificate
// store is read once for the whole download, not once per connection, and
// every connection after the first resumes the first one's TLS session
// instead of a full handshake.
#include "retrieve/DownloadEngine.h"
#include "retrieve/Module1.h"
#include "support/ServedBody.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace zubrik;
using namespace zubrik::test;

namespace {

// Counts the times anyone opens one file from now on. Closes are watched
// too, though not counted: the kernel merges an event into an identical one
// not yet read, so opens alone would count as one.
class OpenCounter {
public:
    explicit OpenCounter(const QString& path)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ >= 0 ? ::inotify_add_watch(fd_, QFile::encodeName(path).constData(),
                                                IN_OPEN | IN_CLOSE)
                          : -1) {}
    ~OpenCounter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool watching() const { return watch_ >= 0; }

    // The opens reported since the last call.
    int takeOpens() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
    int watch_;
};

// Large enough to be fetched over all 8 connections.
const std::string kBody = bodyOf(8 * 1024 * 1024);

class DownloadFileTlsTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // A copy of the CA file nobody else opens, so every open counted is
        // the download's.
        caFile = folder.path() + QStringLiteral("/ca.pem");
        ASSERT_TRUE(QFile::copy(TestServer::caFile(), caFile));
        // libcurl keeps one TLS session per host, the newest ticket, and
        // OpenSSL spends a TLS 1.3 ticket once a handshake resumed with it
        // completes: a hello sent after that and before the newer ticket
        // arrives cannot resume. Over a network the connections' hellos all
        // go out before any handshake completes; a round trip's delay makes
        // the loopback alike.
        server.delayHandshakes(50ms);
        server.server().Get("/video.mp4", [this](const httplib::Request& req,
                                                 httplib::Response& res) {
            {
                const std::lock_guard lock(mutex);
                resumed[req.remote_port] = req.ssl != nullptr && SSL_session_reused(req.ssl) == 1;
            }
            res.set_header("ETag", "\"v1\"");
            res.set_header("Accept-Ranges", "bytes");
            // Paced, so that the first reply is still coming when the other
            // connections start: each of them opens a connection of its own.
            res.set_content_provider(
                kBody.size(), "video/mp4",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(10ms);
                    return sink.write(kBody.data() + offset,
                                      std::min<std::size_t>(length, 64 * 1024));
                });
        });
        server.server().Get("/api", [this](const httplib::Request& req, httplib::Response& res) {
            {
                const std::lock_guard lock(mutex);
                resumed[req.remote_port] = req.ssl != nullptr && SSL_session_reused(req.ssl) == 1;
            }
            res.set_content("{\"ok\":1}", "application/json");
        });
        server.start();
        options.caFile = caFile;
        options.backoffUnit = 1ms;
    }

    // Downloads the body and checks the file.
    void download() {
        const QString target = folder.path() + QStringLiteral("/21_05_07.mp4");
        const auto result = Module1::DownloadFile(server.url("/video.mp4"), target, options);
        ASSERT_TRUE(result) << result.debugText().toStdString();
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == QByteArray::fromStdString(kBody));
    }

    // Per connection (by the client's port) whether its TLS session was
    // resumed.
    std::map<int, bool> connections() {
        const std::lock_guard lock(mutex);
        return resumed;
    }

    QTemporaryDir folder;
    QString caFile;
    TestServer server{TestServer::Scheme::Https};
    DownloadOptions options;
    std::mutex mutex;
    std::map<int, bool> resumed;
};

} // namespace

TEST_F(DownloadFileTlsTest, CaFileIsReadOnceForAllConnections) {
    OpenCounter opens(caFile);
    ASSERT_TRUE(opens.watching());
    download();
    ASSERT_GE(connections().size(), 8u) << "the download did not use 8 connections";
    EXPECT_LE(opens.takeOpens(), 1) << "over " << connections().size() << " connections";
}

TEST_F(DownloadFileTlsTest, LaterConnectionsResumeTheFirstSession) {
    download();
    const std::map<int, bool> seen = connections();
    ASSERT_GE(seen.size(), 8u) << "the download did not use 8 connections";
    std::size_t resumedCount = 0;
    for (const auto& [port, wasResumed] : seen)
        resumedCount += wasResumed ? 1 : 0;
    // The first handshake has nothing to resume; every later one can (one
    // is let off, for a machine so busy that a hello still went late).
    EXPECT_GE(resumedCount, seen.size() - 2) << "of " << seen.size() << " connections";
}

// The window's engine: the API request and every download on it read the
// certificate store once between them, and every connection after the
// first resumes a TLS session, the API request's included.
TEST_F(DownloadFileTlsTest, OneEngineForTheApiRequestAndTheDownloads) {
    OpenCounter opens(caFile);
    ASSERT_TRUE(opens.watching());
    DownloadEngine engine(options);
    HttpExchangeOptions api;
    api.caFile = caFile;
    HttpRequest request;
    request.url = server.url("/api");
    const Result<HttpReply> reply = engine.exchange(request, api);
    ASSERT_TRUE(reply) << reply.debugText().toStdString();
    EXPECT_EQ(reply.value().body, QByteArray("{\"ok\":1}"));

    std::mutex ends;
    std::condition_variable ended;
    std::vector<Result<QString>> results;
    for (const DownloadId id : {1, 2}) {
        DownloadEngine::Listener listener;
        listener.ended = [&](Result<QString> result) {
            const std::lock_guard lock(ends);
            results.push_back(std::move(result));
            ended.notify_all();
        };
        engine.start(id, server.url("/video.mp4"),
                     folder.path() + QStringLiteral("/%1.mp4").arg(id), std::move(listener));
    }
    {
        std::unique_lock lock(ends);
        ASSERT_TRUE(ended.wait_for(lock, 30s, [&] { return results.size() == 2; }));
    }
    for (const Result<QString>& result : results)
        EXPECT_TRUE(result) << result.debugText().toStdString();
    const std::map<int, bool> seen = connections();
    ASSERT_GE(seen.size(), 9u) << "the API request and two downloads over several connections";
    EXPECT_LE(opens.takeOpens(), 1) << "over " << seen.size() << " connections";
    std::size_t resumedCount = 0;
    for (const auto& [port, wasResumed] : seen)
        resumedCount += wasResumed ? 1 : 0;
    EXPECT_GE(resumedCount, seen.size() - 3) << "of " << seen.size() << " connections";
}
