// A download never takes the last of the disk: it leaves the file system
// 5 % of its size free (at most 256 MiB). Run on a small tmpfs mounted for
// each case, with a thread watching the free space all along; mounting needs
// root, so elsewhere the tests are skipped.
#include "retrieve/Module1.h"
#include "support/FolderFiles.h"
#include "support/RawServers.h"
#include "support/ServedBody.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace zubrik;
using namespace zubrik::test;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kDiskSize = 64 * kMiB;

std::int64_t freeBytes(const QString& folder) {
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return -1;
    return static_cast<std::int64_t>(disk.f_bavail * disk.f_frsize);
}

// A tmpfs of `size` bytes mounted on a temporary folder for as long as this
// lives.
class SmallDisk {
public:
    explicit SmallDisk(std::int64_t size) {
        if (::geteuid() != 0) {
            why_ = "mounting a tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(size) + ",mode=0700";
        if (!folder_.isValid() || ::mount("tmpfs", QFile::encodeName(folder_.path()).constData(),
                                          "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        struct statvfs disk {};
        ::statvfs(QFile::encodeName(folder_.path()).constData(), &disk);
        keptFree_ = std::min<std::int64_t>(
            static_cast<std::int64_t>(disk.f_blocks * disk.f_frsize) / 20, 256 * kMiB);
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    QString path() const { return folder_.path(); }
    // What the download must always leave free.
    std::int64_t keptFree() const { return keptFree_; }

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
    std::string why_;
    std::int64_t keptFree_ = 0;
};

// Samples the free space of a folder's file system on a thread of its own,
// as often as it can, and keeps the lowest figure seen.
class FreeSpaceWatch {
public:
    explicit FreeSpaceWatch(QString folder)
        : watching_([this, folder = std::move(folder)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const std::int64_t now = freeBytes(folder);
                  if (now >= 0 && now < lowest_)
                      lowest_ = now;
              }
          }) {}
    // The lowest figure, once the watch has stopped.
    std::int64_t lowest() {
        watching_.request_stop();
        if (watching_.joinable())
            watching_.join();
        return lowest_;
    }

private:
    std::atomic<std::int64_t> lowest_{std::numeric_limits<std::int64_t>::max()};
    std::jthread watching_;
};

using zubrik::test::entries;
using zubrik::test::readAll;

struct Row {
    const char* name;
    // The body's length, from the free space and the space kept free.
    std::function<std::int64_t(std::int64_t free, std::int64_t kept)> length;
    // What the server sends, for the file it offers.
    std::function<RawAnswer(const ServedFile& file, const RawRequest& request, int index)> answer;
    std::optional<FailureKind> failure; // none: the file is saved whole
    bool writesNothing = false;         // refused before a byte is written
    std::size_t requests = 0;           // how many the server gets, when it matters
};

} // namespace

TEST(DownloadDiskSpaceTest, KeepsTheMarginFree) {
    const std::vector<Row> rows = {
        // A body without a length goes on for longer than the disk can hold.
        {"no length: stops at the margin",
         [](std::int64_t free, std::int64_t) { return free + 16 * kMiB; },
         [](const ServedFile& file, const RawRequest&, int) {
             return RawAnswer{
                 "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n" +
                 file.body};
         },
         FailureKind::DiskFull},
        {"a length that fits the free space but not the margin is refused at once",
         [](std::int64_t free, std::int64_t kept) { return free - kept / 2; },
         [](const ServedFile& file, const RawRequest& request, int) {
             return answerFor(file, request);
         },
         FailureKind::DiskFull, true, 1},
        {"a length up to the margin, over several connections",
         [](std::int64_t free, std::int64_t kept) { return free - kept - 512 * 1024; },
         [](const ServedFile& file, const RawRequest& request, int) {
             return answerFor(file, request);
         },
         std::nullopt},
        // Over one connection (the server takes no ranges), which breaks; the
        // resume is answered with the whole body from its start, which fits
        // only with the part file's own blocks counted as free.
        {"a body that starts over",
         [](std::int64_t free, std::int64_t kept) { return free - kept - kMiB; },
         [](const ServedFile& file, const RawRequest& request, int index) {
             ServedFile ignoringRanges = file;
             ignoringRanges.ranges = false;
             RawAnswer answer = answerFor(ignoringRanges, request);
             return index == 0 ? answer.dropBodyAfter(24 * kMiB) : answer;
         },
         std::nullopt, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmallDisk disk(kDiskSize);
        if (!disk.mounted())
            GTEST_SKIP() << disk.why();
        const std::int64_t free = freeBytes(disk.path());
        const std::int64_t length = row.length(free, disk.keptFree());
        const ServedFile file{bodyOf(static_cast<std::size_t>(length)), "video/mp4", "\"v\"", "",
                              true};
        RawServer server(
            [&](const RawRequest& request, int index) { return row.answer(file, request, index); });
        DownloadOptions options;
        options.backoffUnit = 1ms;
        const QString target = disk.path() + QStringLiteral("/21_05_07.mp4");
        FreeSpaceWatch watch(disk.path());
        const auto result = Module1::DownloadFile(server.url("/v.mp4"), target, options);
        const std::int64_t lowest = watch.lowest();
        EXPECT_GE(lowest, disk.keptFree()) << "of " << free << " bytes free";
        if (row.failure) {
            ASSERT_FALSE(result);
            EXPECT_STREQ(kindName(result.kind()), kindName(*row.failure));
            EXPECT_EQ(entries(disk.path()).join(QStringLiteral(", ")).toStdString(), "");
            if (row.writesNothing) {
                EXPECT_EQ(lowest, free);
            } else {
                EXPECT_LT(lowest, disk.keptFree() + 2 * kMiB) << "stopped short of the margin";
            }
        } else {
            ASSERT_TRUE(result) << result.debugText().toStdString();
            EXPECT_TRUE(readAll(target) == QByteArray::fromStdString(file.body));
        }
        if (row.requests != 0) {
            EXPECT_EQ(server.requests().size(), row.requests);
        }
    }
}

// A server that announces most of the free space and then sends slowly: the
// space is reserved as the body comes, not all of it at once, so the disk is
// not held full while the server takes its time.
TEST(DownloadDiskSpaceTest, SpaceIsReservedAsTheBodyComes) {
    SmallDisk disk(kDiskSize);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const std::int64_t free = freeBytes(disk.path());
    const std::int64_t length = free * 3 / 4;
    const std::string body = bodyOf(static_cast<std::size_t>(length));
    RawServer server([&](const RawRequest&, int) {
        RawAnswer answer{rawReply(200, {"Content-Type: video/mp4"}, body)};
        answer.holdAfter = answer.bytes.find("\r\n\r\n") + 4 + kMiB; // then it waits
        return answer;
    });
    std::stop_source stop;
    DownloadOptions options;
    options.cancel = stop.get_token();
    std::atomic<std::int64_t> received{0};
    options.progress = [&](std::int64_t got, std::int64_t) { received = got; };
    std::optional<zubrik::Result<QString>> result;
    std::thread worker([&] {
        result =
            Module1::DownloadFile(server.url("/v.mp4"), disk.path() + "/21_05_07.mp4", options);
    });
    for (int i = 0; i < 1000 && received < kMiB; ++i)
        std::this_thread::sleep_for(5ms);
    const std::int64_t taken = free - freeBytes(disk.path());
    stop.request_stop();
    worker.join();
    EXPECT_EQ(received, kMiB);
    EXPECT_LT(taken, length / 2) << "of " << length << " bytes announced";
    ASSERT_TRUE(result.has_value());
    EXPECT_STREQ(kindName(result->kind()), kindName(FailureKind::Cancelled));
}
