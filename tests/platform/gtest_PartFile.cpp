#include "platform/PartFile.h"
#include "platform/StalePartSweep.h"
#include "retrieve/Module1.h"
#include "support/RawServers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace zubrik;

namespace {

// While set, every blocking exclusive lock taken in this process is preceded
// by a sweep of this folder, as if another copy of the program started at
// that very moment.
std::atomic<const char*> sweepBeforeLocking{nullptr};

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

// Stands in for the C library's flock() for the code linked into this test.
extern "C" int flock(int fd, int operation) {
    if (const char* folder = sweepBeforeLocking.load(); folder != nullptr && operation == LOCK_EX)
        (void)sweepStaleParts(QString::fromUtf8(folder));
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

// A part file is never seen under its name unlocked: a sweep by another copy
// of the program in the moment between making the file and locking it finds
// nothing to remove, and the download's bytes reach the finished file.
TEST(PartFileTest, SweepBetweenMakingAndLockingRemovesNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.path());
    const QString target = folder.filePath(QStringLiteral("21_05_07.mp4"));
    sweepBeforeLocking = path.constData();
    Result<PartFile> part = PartFile::createFor(target);
    sweepBeforeLocking = nullptr;
    ASSERT_TRUE(part.ok()) << part.debugText().toStdString();
    const QStringList names = entries(folder.path());
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(PartFile::isPartFileName(QFile::encodeName(names.front()), ".mp4"));
    ASSERT_TRUE(part.value().write(0, "video", 5).ok());
    const Result<QString> saved = part.value().commit();
    ASSERT_TRUE(saved.ok()) << saved.debugText().toStdString();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("video"));
}

TEST(PartFileTest, PartFileNames) {
    const std::pair<const char*, bool> rows[] = {
        {".21_05_07.mp4.Ab12Cd.part", true},
        {".9_05_07 PM.mp4.000000.part", true},
        {".a.mp4.zzzzzz.part", true},
        {"..mp4.Ab12Cd.part", false},         // no name before the extension
        {".21_05_07.mp4.Ab12C.part", false},  // a short tag
        {".21_05_07.mp4.Ab-2Cd.part", false}, // not a tag character
        {".21_05_07.mp4.Ab12Cd.part.new", false},
        {".21_05_07.mov.Ab12Cd.part", false},
        {"21_05_07.mp4.Ab12Cd.part", false}, // not hidden
        {".21_05_07.mp4", false},
    };
    for (const auto& [name, isPart] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PartFile::isPartFileName(name, ".mp4"), isPart);
    }
}

// The finished file is on the disk before it gets its name: the temporary
// file is synced, then renamed. A child of this test downloads with a shim
// preloaded that logs both calls in order.
TEST(PartFileTest, SyncedBeforeRenamed) {
    if (const char* folder = std::getenv("ZUBRIK_PART_FILE_CHILD")) {
        // The child: one download from a local server into `folder`.
        test::RawServer server(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"
                                          "Content-Length: 5000\r\n\r\n") +
                               QByteArray::fromStdString(std::string(5000, '\0')));
        const auto result = Module1::DownloadFile(
            server.url("/v.mp4"), QString::fromUtf8(folder) + QStringLiteral("/21_05_07.mp4"),
            DownloadOptions{});
        ASSERT_TRUE(result.ok()) << result.debugText().toStdString();
        return;
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string log = folder.filePath(QStringLiteral("calls.log")).toStdString();
    const QString downloads = folder.filePath(QStringLiteral("downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ZUBRIK_", 0) != 0 && entry.rfind("LD_PRELOAD=", 0) != 0 &&
            entry.rfind("ASAN_OPTIONS=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("LD_PRELOAD=" ZUBRIK_SYNC_LOG_LIBRARY);
    environment.push_back("ZUBRIK_SYNC_LOG=" + log);
    environment.push_back("ZUBRIK_PART_FILE_CHILD=" + downloads.toStdString());
    // A sanitizer runtime would insist on being the first library loaded.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                          ":verify_asan_link_order=0");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=PartFileTest.SyncedBeforeRenamed";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    QFile calls(QString::fromStdString(log));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QString finished = downloads + QStringLiteral("/21_05_07.mp4");
    int synced = -1;
    int renamed = -1;
    QString inode;
    const QList<QByteArray> lines = calls.readAll().split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList words = QString::fromUtf8(lines[i]).split(QLatin1Char(' '));
        if (words.value(0) == QStringLiteral("rename") && lines[i].endsWith(finished.toUtf8())) {
            renamed = i;
            inode = words.value(1);
        }
    }
    ASSERT_GE(renamed, 0) << calls.fileName().toStdString();
    for (int i = 0; i < renamed; ++i) {
        if (QString::fromUtf8(lines[i]) == QStringLiteral("fsync ") + inode)
            synced = i;
    }
    EXPECT_GE(synced, 0) << "renamed without a sync: " << lines[renamed].toStdString();
    EXPECT_EQ(entries(downloads), QStringList{QStringLiteral("21_05_07.mp4")});
}
