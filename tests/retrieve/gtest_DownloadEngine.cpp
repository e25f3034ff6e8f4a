// Several downloads on the one engine, against a local server that logs who
// asked for what and how many connections it served at once: they receive
// in the order they were started, three at a time, within a host's sixteen
// connections; a waiting one can be stopped before it ever asks, a running
// one leaves nothing, and closing ends everything at once.

#include "retrieve/DownloadEngine.h"
#include "support/FolderFiles.h"
#include "support/RawServers.h"
#include "support/ServedBody.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace zubrik;
using namespace zubrik::test;

namespace {

// What the engine told of each download, gathered from its thread.
class Record {
public:
    DownloadEngine::Listener listen(DownloadId id) {
        DownloadEngine::Listener listener;
        listener.queued = [this, id](int place) {
            std::lock_guard lock(mutex_);
            places_[id].push_back(place);
        };
        listener.whole = [this, id] {
            std::lock_guard lock(mutex_);
            endedAt_[id] = std::chrono::steady_clock::now(); // receiving is over
        };
        listener.ended = [this, id](Result<QString> result) {
            std::lock_guard lock(mutex_);
            ended_.emplace(id, std::move(result));
            endedAt_.emplace(id, std::chrono::steady_clock::now());
            changed_.notify_all();
        };
        return listener;
    }
    // Waits until `count` downloads ended (at most `limit`).
    bool waitForEnds(std::size_t count, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_.size() >= count; });
    }
    std::vector<int> places(DownloadId id) {
        std::lock_guard lock(mutex_);
        return places_[id];
    }
    std::optional<Result<QString>> ended(DownloadId id) {
        std::lock_guard lock(mutex_);
        const auto at = ended_.find(id);
        return at == ended_.end() ? std::nullopt : std::optional(at->second);
    }
    std::size_t endCount() {
        std::lock_guard lock(mutex_);
        return ended_.size();
    }
    // When it stopped receiving: whole, or ended otherwise.
    std::chrono::steady_clock::time_point endedAt(DownloadId id) {
        std::lock_guard lock(mutex_);
        return endedAt_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<DownloadId, std::vector<int>> places_;
    std::map<DownloadId, Result<QString>> ended_;
    std::map<DownloadId, std::chrono::steady_clock::time_point> endedAt_;
};

// Six different videos of one host, paced so that they overlap; the server
// counts the connections it serves at once and which videos they are for.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        options.backoffUnit = 1ms;
        for (int n = 1; n <= 6; ++n)
            files.push_back({bodyOf(8 * 1024 * 1024 + n), "video/mp4",
                             "\"v" + std::to_string(n) + "\"", "", true});
    }

    RawServer::Script pacedVideos() {
        return [this](const RawRequest& request, int) {
            const int n = std::stoi(request.target.substr(2)); // "/v3.mp4"
            RawAnswer answer = answerFor(files.at(static_cast<std::size_t>(n - 1)), request);
            answer.piece = 256 * 1024;
            answer.pause = pause;
            std::lock_guard lock(mutex);
            if (firstAsked.find(n) == firstAsked.end()) {
                firstAsked[n] = static_cast<int>(firstAsked.size());
                firstAskedAt[n] = std::chrono::steady_clock::now();
            }
            return answer;
        };
    }

    QString path(int n) const { return folder.filePath(QStringLiteral("v%1.mp4").arg(n)); }
    static QString video(const RawServer& server, int n) {
        return server.url(QStringLiteral("/v%1.mp4").arg(n));
    }

    QTemporaryDir folder;
    DownloadOptions options;
    std::vector<ServedFile> files;
    std::chrono::milliseconds pause = 20ms; // between pieces of 256 KiB, per connection
    std::mutex mutex;
    std::map<int, int> firstAsked; // video -> the order it was first asked for in
    std::map<int, std::chrono::steady_clock::time_point> firstAskedAt;
};

std::string show(const QStringList& list) {
    return list.join(QStringLiteral(", ")).toStdString();
}

using zubrik::test::entries;

} // namespace

TEST_F(EngineTest, ThreeAtATimeInOrderWithinSixteenConnections) {
    RawServer server(pacedVideos());
    Record record;
    int mostConnections = 0;
    {
        DownloadEngine engine(options);
        for (int n = 1; n <= 6; ++n)
            engine.start(DownloadId(n), video(server, n), path(n), record.listen(DownloadId(n)));
        ASSERT_TRUE(record.waitForEnds(6));
        mostConnections = engine.mostConnections();
    }
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const std::optional<Result<QString>> ended = record.ended(DownloadId(n));
        ASSERT_TRUE(ended && ended->ok()) << (ended ? ended->debugText().toStdString() : "none");
        QFile file(path(n));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == QByteArray::fromStdString(files[n - 1].body));
    }
    // From its first request to its end, never more than three at once.
    int mostVideos = 0;
    for (int n = 1; n <= 6; ++n) {
        int atOnce = 0;
        for (int other = 1; other <= 6; ++other)
            atOnce += firstAskedAt[other] <= firstAskedAt[n] &&
                              record.endedAt(DownloadId(other)) > firstAskedAt[n]
                          ? 1
                          : 0;
        mostVideos = std::max(mostVideos, atOnce);
    }
    EXPECT_LE(mostVideos, 3);
    EXPECT_GE(mostVideos, 2) << "they do overlap";
    // The engine's own count; the server may see a cut request's end a
    // little after its replacement's start.
    EXPECT_LE(mostConnections, 16);
    EXPECT_GE(mostConnections, 9) << "more than one download's worth at once";
    // The first two take the host's connections first; the others come
    // in as connections free up.
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(firstAsked[n] < 2, n <= 2) << "video " << n << " asked out of turn";
    // The waiting ones heard their places, then that their turn came.
    EXPECT_EQ(record.places(1), std::vector<int>{0});
    EXPECT_EQ(record.places(4), (std::vector<int>{1, 0}));
    EXPECT_EQ(record.places(6).front(), 3);
    EXPECT_EQ(record.places(6).back(), 0);
}

// A waiting download stopped never asks the server and ends at once as
// stopped; a running one stopped leaves no file; the others go on.
TEST_F(EngineTest, StoppingAWaitingAndARunningDownload) {
    RawServer server(pacedVideos());
    Record record;
    DownloadEngine engine(options);
    for (int n = 1; n <= 5; ++n)
        engine.start(DownloadId(n), video(server, n), path(n), record.listen(DownloadId(n)));
    engine.stop(5); // waiting
    engine.stop(2); // running
    ASSERT_TRUE(record.waitForEnds(5));
    EXPECT_STREQ(kindName(record.ended(5)->kind()), kindName(FailureKind::Cancelled));
    EXPECT_STREQ(kindName(record.ended(2)->kind()), kindName(FailureKind::Cancelled));
    for (const int n : {1, 3, 4})
        EXPECT_TRUE(record.ended(DownloadId(n))->ok()) << n;
    std::lock_guard lock(mutex);
    EXPECT_EQ(firstAsked.count(5), 0u);
    EXPECT_EQ(show(entries(folder.path())), "v1.mp4, v3.mp4, v4.mp4");
}

// Closing: every download ends at once, none is heard of again, and no
// temporary file is left.
TEST_F(EngineTest, CancelAllEndsEverythingAtOnce) {
    pause = 200ms; // none is whole before the end
    RawServer server(pacedVideos());
    Record record;
    DownloadEngine engine(options);
    for (int n = 1; n <= 5; ++n)
        engine.start(DownloadId(n), video(server, n), path(n), record.listen(DownloadId(n)));
    for (int wait = 0; wait < 500 && entries(folder.path()).size() < 2; ++wait)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(entries(folder.path()).size(), 2u) << "part files while the first two run";
    const auto before = std::chrono::steady_clock::now();
    engine.cancelAll();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(record.endCount(), 0u);
    EXPECT_EQ(show(entries(folder.path())), "");
    // The engine still takes new downloads afterwards.
    engine.start(7, server.url("/v1.mp4"), path(1), record.listen(7));
    ASSERT_TRUE(record.waitForEnds(1));
    EXPECT_TRUE(record.ended(7)->ok());
}
