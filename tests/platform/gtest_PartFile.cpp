#include "platform/PartFile.h"
#include "platform/StalePartSweep.h"
#include "retrieve/Module1.h"
#include "support/FolderFiles.h"
#include "support/ChildWithShim.h"
#include "support/RawServers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace zubrik;

namespace {

// While set, every blocking exclusive lock taken in this process is preceded
// by a sweep of this folder, as if another copy of the program started at
// that very moment.
std::atomic<const char*> sweepBeforeLocking{nullptr};

// While set, the first naming of a file under `target` is preceded by a
// swap of the folder's part file for a symbolic link to the folder's file
// "other", as if someone did that at that very moment; with `moveAway` the
// part file is first renamed to "moved" in the same folder, so it keeps a name.
struct Swap {
    QByteArray target;
    bool moveAway = false;
};
std::atomic<const Swap*> swapBeforeNaming{nullptr};

using zubrik::test::entries;

void swapIfNaming(const char* to) {
    const Swap* swap = swapBeforeNaming.load();
    if (swap == nullptr || swap->target != to ||
        !swapBeforeNaming.compare_exchange_strong(swap, nullptr))
        return;
    const QString folder = QFileInfo(QFile::decodeName(to)).path();
    auto at = [&folder](const QString& name) { return QFile::encodeName(folder + '/' + name); };
    for (const QString& name : entries(folder)) {
        if (!PartFile::isPartFileName(QFile::encodeName(name), ".mp4"))
            continue;
        if ((swap->moveAway && ::rename(at(name).constData(), at("moved").constData()) != 0) ||
            ::symlink(at("other").constData(), at("swap").constData()) != 0 ||
            ::rename(at("swap").constData(), at(name).constData()) != 0)
            std::abort();
    }
}

template <class Function> Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// Stand in for the C library's functions for the code linked into this test.
extern "C" int flock(int fd, int operation) {
    if (const char* folder = sweepBeforeLocking.load(); folder != nullptr && operation == LOCK_EX)
        (void)sweepStaleParts(QString::fromUtf8(folder));
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

// The next definition, not the system call: in the child of
// SyncedThenNamedThenClosed that is the preloaded shim's, which logs it.
extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    swapIfNaming(to);
    static const auto call = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return call(fromDir, from, toDir, to, flags);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
    swapIfNaming(to);
    static const auto call =
        next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return call(fromDir, from, toDir, to, flags);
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

// Someone puts a symbolic link to another file under the temporary name in
// the very moment before the finished name is given. The finished name then
// gets the file written, if it still has a name somewhere, or no file at all:
// never the link nor the file it points to. What now has the temporary name
// is not ours to remove.
TEST(PartFileTest, CommitNamesOnlyTheFileWritten) {
    struct Row {
        const char* name;
        bool moveAway;
        QStringList left; // besides the part name, which keeps the link
        bool saved;
    };
    const Row rows[] = {
        {"replaced", false, {QStringLiteral("other")}, false},
        {"moved away, then replaced",
         true,
         {QStringLiteral("21_05_07.mp4"), QStringLiteral("moved"), QStringLiteral("other")},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString other = folder.filePath(QStringLiteral("other"));
        {
            QFile file(other);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("another file!!");
        }
        const QString target = folder.filePath(QStringLiteral("21_05_07.mp4"));
        Result<PartFile> part = PartFile::createFor(target);
        ASSERT_TRUE(part.ok()) << part.debugText().toStdString();
        ASSERT_TRUE(part.value().write(0, "video", 5).ok());
        const Swap swap{QFile::encodeName(target), row.moveAway};
        swapBeforeNaming = &swap;
        const Result<QString> saved = part.value().commit();
        swapBeforeNaming = nullptr;
        EXPECT_EQ(saved.ok(), row.saved) << saved.debugText().toStdString();
        if (row.saved) {
            EXPECT_FALSE(QFileInfo(target).isSymLink());
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("video"));
        } else {
            EXPECT_STREQ(kindName(saved.kind()), kindName(FailureKind::FileIo));
        }
        QStringList names = entries(folder.path());
        ASSERT_FALSE(names.isEmpty());
        const QString partName = names.takeFirst();
        EXPECT_TRUE(PartFile::isPartFileName(QFile::encodeName(partName), ".mp4"));
        EXPECT_TRUE(QFileInfo(folder.filePath(partName)).isSymLink());
        EXPECT_EQ(names, row.left);
        QFile kept(other);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("another file!!"));
    }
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

// The finished file is on the disk before it gets its name, and gets it
// while still locked: the temporary file is synced, then named, and only
// then closed, which drops its lock (a sweep by another copy of the program
// starting in between would take an unlocked part file for one left behind).
// A child of this test downloads with a shim preloaded that logs these calls
// in order.
TEST(PartFileTest, SyncedThenNamedThenClosed) {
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
    const test::ChildRun child = test::runInChildWithShim(
        "PartFileTest.SyncedThenNamedThenClosed", ZUBRIK_SYNC_LOG_LIBRARY,
        {"ZUBRIK_SYNC_LOG=" + log, "ZUBRIK_PART_FILE_CHILD=" + downloads.toStdString()});
    ASSERT_TRUE(child.passed) << child.output;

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
    int closed = -1;
    for (int i = std::max(synced, 0); i < lines.size() && closed < 0; ++i) {
        if (QString::fromUtf8(lines[i]) == QStringLiteral("close ") + inode)
            closed = i;
    }
    EXPECT_GT(closed, renamed) << "closed (and unlocked) before it was named: "
                               << lines[renamed].toStdString();
    EXPECT_EQ(entries(downloads), QStringList{QStringLiteral("21_05_07.mp4")});
}

// Where the file system has no nameless files (O_TMPFILE), the part file is
// made under a name no sweep looks at, locked, and only then given its part
// name: a sweep at the moment of locking finds nothing to remove. It is the
// user's alone and locked while it is written, and commits as usual. A child
// process runs with a shim that takes nameless files away.
TEST(PartFileTest, MadeByNameWithoutNamelessFiles) {
    if (const char* folder = std::getenv("ZUBRIK_PART_FILE_NAMED_CHILD")) {
        const QString target = QString::fromUtf8(folder) + QStringLiteral("/21_05_07.mp4");
        ASSERT_EQ(::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600), -1)
            << "the shim is not in place";
        sweepBeforeLocking = folder;
        Result<PartFile> part = PartFile::createFor(target);
        sweepBeforeLocking = nullptr;
        ASSERT_TRUE(part.ok()) << part.debugText().toStdString();
        const QStringList names = entries(QString::fromUtf8(folder));
        ASSERT_EQ(names.size(), 1) << names.join(", ").toStdString();
        EXPECT_TRUE(PartFile::isPartFileName(QFile::encodeName(names.front()), ".mp4"));
        const QByteArray partPath = QFile::encodeName(QString::fromUtf8(folder) + '/' + names[0]);
        struct stat about {};
        ASSERT_EQ(::lstat(partPath.constData(), &about), 0);
        EXPECT_EQ(about.st_mode & 07777, 0600u);
        const int other = ::open(partPath.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "not locked";
        ::close(other);
        ASSERT_TRUE(part.value().write(0, "video", 5).ok());
        const Result<QString> saved = part.value().commit();
        ASSERT_TRUE(saved.ok()) << saved.debugText().toStdString();
        EXPECT_EQ(saved.value(), target);
        return;
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const test::ChildRun child = test::runInChildWithShim(
        "PartFileTest.MadeByNameWithoutNamelessFiles", ZUBRIK_NO_NAMELESS_FILES_LIBRARY,
        {"ZUBRIK_PART_FILE_NAMED_CHILD=" + folder.path().toStdString()});
    EXPECT_TRUE(child.passed) << child.output;
    EXPECT_EQ(entries(folder.path()), QStringList{QStringLiteral("21_05_07.mp4")});
    QFile file(folder.filePath(QStringLiteral("21_05_07.mp4")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("video"));
}

// Where the file system has no no-replace rename (and the process no /proc
// to link a descriptor from), a name is given only by link(), which never
// replaces either: the commit leaves an existing file as it is and takes
// the next numbered name, and no temporary name is left behind. A child
// process runs with a shim that takes both away.
TEST(PartFileTest, NamedByLinkWithoutNoReplaceRename) {
    if (const char* folder = std::getenv("ZUBRIK_PART_FILE_LINK_CHILD")) {
        const QString target = QString::fromUtf8(folder) + QStringLiteral("/21_05_07.mp4");
        const QByteArray missing = QByteArray(folder) + "/missing";
        ASSERT_EQ(::renameat2(AT_FDCWD, missing.constData(), AT_FDCWD, missing.constData(),
                              RENAME_NOREPLACE),
                  -1);
        ASSERT_EQ(errno, EINVAL) << "the shim is not in place";
        Result<PartFile> part = PartFile::createFor(target);
        ASSERT_TRUE(part.ok()) << part.debugText().toStdString();
        ASSERT_TRUE(part.value().write(0, "video", 5).ok());
        const Result<QString> saved = part.value().commit();
        ASSERT_TRUE(saved.ok()) << saved.debugText().toStdString();
        EXPECT_EQ(saved.value().toStdString(), std::string(folder) + "/21_05_07 (2).mp4");
        return;
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile taken(folder.filePath(QStringLiteral("21_05_07.mp4")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("older");
    taken.close();
    const test::ChildRun child = test::runInChildWithShim(
        "PartFileTest.NamedByLinkWithoutNoReplaceRename", ZUBRIK_NAMES_BY_LINK_ONLY_LIBRARY,
        {"ZUBRIK_PART_FILE_LINK_CHILD=" + folder.path().toStdString()});
    EXPECT_TRUE(child.passed) << child.output;
    EXPECT_EQ(entries(folder.path()).join(QStringLiteral(" | ")).toStdString(),
              "21_05_07 (2).mp4 | 21_05_07.mp4");
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("older"));
    QFile saved(folder.filePath(QStringLiteral("21_05_07 (2).mp4")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("video"));
}
