// The command line's pure rules: which lines of a batch file are links, the
// name a download is saved under, and the figures a terminal shows.

#include "cli/DownloadName.h"
#include "cli/LinkList.h"
#include "cli/ProgressLines.h"

#include <gtest/gtest.h>

using namespace zubrik;
using namespace zubrik::cli;

namespace {

TEST(BatchText, LinksInOrderWithoutBlanksOrComments) {
    EXPECT_EQ(linksOfBatchText(QStringLiteral("# today\n\n  https://a/1  \r\n   \n"
                                              "  # indented comment\nhttps://a/2#frag\nlast")),
              (QStringList{"https://a/1", "https://a/2#frag", "last"}));
    EXPECT_EQ(linksOfBatchText(QString()), QStringList());
}

// The ID comes from the link and is echoed by the service: neither may put
// the file elsewhere, hide it, or make a name the file system refuses.
TEST(DownloadName, StaysOneVisibleFileInTheFolder) {
    const struct {
        const char* id;
        const char* name;
    } cases[] = {
        {"6722937568188438787", "6722937568188438787.mp4"},
        {"../../etc/cron.d/x", "_.._.._etc_cron.d_x.mp4"},
        {"..", "_...mp4"},
        {".hidden", "_.hidden.mp4"},
        {"a\nb\tc", "a_b_c.mp4"},
        {"视频", "视频.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(downloadFileName(QString::fromUtf8(c.id)), QString::fromUtf8(c.name));
    }
    // Room left for " (999)" and the part file's ".name.XXXXXX.part".
    const QString longName = downloadFileName(QString(300, QChar(0x89C6)));
    EXPECT_LE(longName.toUtf8().size() + 6 + 13, 255);
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".mp4")));
    const QString astral = downloadFileName(QString::fromUcs4(U"\U0001F600").repeated(100));
    EXPECT_FALSE(astral.toUcs4().contains(0xFFFD)) << "cut inside a character";
}

TEST(ProgressLines, EachDownloadsFigures) {
    DownloadItem running;
    running.name = QStringLiteral("1.mp4");
    running.received = 450'000;
    running.total = 1'000'000;
    running.bytesPerSecond = 55'000;
    DownloadItem unsized = running;
    unsized.name = QStringLiteral("2.mp4");
    unsized.total = -1;
    DownloadItem retrying = running;
    retrying.name = QStringLiteral("3.mp4");
    retrying.retryAttempt = 2;
    retrying.retrySecondsLeft = 4;
    DownloadItem queued;
    queued.name = QStringLiteral("4.mp4");
    queued.queuePlace = 1;
    EXPECT_EQ(progressLines({running, unsized, retrying, queued}),
              (QStringList{"1.mp4  45%  55.0 kB/s  剩余 0:10", "2.mp4  450.0 kB  55.0 kB/s",
                           "3.mp4  45%  4 秒后第 2 次重试", "4.mp4  排队中（第 1 位）"}));
}

TEST(ProgressLines, FitColumnsCountsWideCharactersTwice) {
    EXPECT_EQ(fitColumns(QStringLiteral("ab剩余cd"), 5), QStringLiteral("ab剩"));
    EXPECT_EQ(fitColumns(QStringLiteral("ab剩余cd"), 6), QStringLiteral("ab剩余"));
    EXPECT_EQ(fitColumns(QStringLiteral("abc"), 80), QStringLiteral("abc"));
}

} // namespace
