#include "platform/PartFile.h"
#include "platform/StalePartSweep.h"
#include "support/ChildWithShim.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using zubrik::Result;

namespace {

// Sorted names, as plain strings so a failure prints them readably.
std::vector<std::string> entries(const QString& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(folder).entryList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

void writeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("partly written");
}

class StalePartSweep : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString at(const QString& name) const { return folder.filePath(name); }
};

} // namespace

// Files of the download naming that nobody holds a lock on are gone; a
// locked one (another running instance writes it), a file this process is
// writing right now, and everything not of that naming or not a regular
// file are left alone.
TEST_F(StalePartSweep, RemovesOnlyUnlockedPartFiles) {
    writeFile(at(".21_05_07.mp4.Ab12Cd.part"));
    writeFile(at(".9_05_07 PM (2).mp4.zzzzzz.part"));
    writeFile(at(".21_05_08.mp4.Xy34Zw.part"));
    const int held = ::open(QFile::encodeName(at(".21_05_08.mp4.Xy34Zw.part")).constData(),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    Result<zubrik::PartFile> writing = zubrik::PartFile::createFor(at("21_05_09.mp4"));
    ASSERT_TRUE(writing.ok()) << writing.debugText().toStdString();
    const QStringList writingFiles =
        QDir(folder.path())
            .entryList({QStringLiteral(".21_05_09.mp4.*.part")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(writingFiles.size(), 1);
    const QString writingName = writingFiles.front();

    const QStringList others{".21_05_07.mp4.Ab12C.part",
                             ".21_05_07.mp4.Ab12Cd.part~",
                             "21_05_07.mp4.Ab12Cd.part",
                             ".mp4.Ab12Cd.part",
                             ".21_05_07.txt.Ab12Cd.part",
                             ".21_05_07.mp4.Ab-2Cd.part",
                             "21_05_07.mp4"};
    for (const QString& name : others)
        writeFile(at(name));
    ASSERT_TRUE(QDir(folder.path()).mkdir(".dir.mp4.Ab12Cd.part"));
    writeFile(at("target.mp4"));
    ASSERT_TRUE(QFile::link(at("target.mp4"), at(".link.mp4.Ab12Cd.part")));

    const Result<int> removed = zubrik::sweepStaleParts(folder.path());
    ::close(held);
    ASSERT_TRUE(removed.ok()) << removed.debugText().toStdString();
    EXPECT_EQ(removed.value(), 2);
    QStringList expected = others;
    expected << ".21_05_08.mp4.Xy34Zw.part" << writingName << ".dir.mp4.Ab12Cd.part"
             << "target.mp4"
             << ".link.mp4.Ab12Cd.part";
    expected.sort();
    std::vector<std::string> expectedNames;
    for (const QString& name : expected)
        expectedNames.push_back(name.toStdString());
    EXPECT_EQ(entries(folder.path()), expectedNames);
}

TEST_F(StalePartSweep, UnreadableFolderFails) {
    EXPECT_FALSE(zubrik::sweepStaleParts(at("missing")).ok());
}

// A part-file name that is one of several links to a file (here one kept in
// another folder) is left, and so is the file; a lone stale one beside it
// still goes.
TEST_F(StalePartSweep, KeepsHardLinks) {
    QTemporaryDir elsewhere;
    const QString kept = elsewhere.filePath(QStringLiteral("kept.mp4"));
    writeFile(kept);
    ASSERT_EQ(::link(QFile::encodeName(kept).constData(),
                     QFile::encodeName(at(".21_05_07.mp4.Ab12Cd.part")).constData()),
              0);
    writeFile(at(".21_05_08.mp4.Xy34Zw.part"));

    const Result<int> removed = zubrik::sweepStaleParts(folder.path());
    ASSERT_TRUE(removed.ok()) << removed.debugText().toStdString();
    EXPECT_EQ(removed.value(), 1);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{".21_05_07.mp4.Ab12Cd.part"});
    EXPECT_TRUE(QFileInfo::exists(kept));
}

// In a folder users share, a stale part file of another user is theirs.
// Where the test is not root, a child process sweeps with a shim that
// reports one file as another user's.
TEST_F(StalePartSweep, KeepsFilesReportedAsAnotherUsers) {
    if (const char* child = std::getenv("ZUBRIK_SWEEP_CHILD")) {
        const Result<int> removed = zubrik::sweepStaleParts(QString::fromUtf8(child));
        ASSERT_TRUE(removed.ok()) << removed.debugText().toStdString();
        EXPECT_EQ(removed.value(), 1);
        return;
    }
    writeFile(at(".21_05_07.mp4.Ab12Cd.part"));
    writeFile(at(".21_05_08.mp4.Xy34Zw.part"));
    const zubrik::test::ChildRun child = zubrik::test::runInChildWithShim(
        "StalePartSweep.KeepsFilesReportedAsAnotherUsers", ZUBRIK_OTHER_OWNER_LIBRARY,
        {"ZUBRIK_SWEEP_CHILD=" + folder.path().toStdString(),
         "ZUBRIK_OTHER_OWNER_NAME=.21_05_07.mp4.Ab12Cd.part"});
    EXPECT_TRUE(child.passed) << child.output;
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{".21_05_07.mp4.Ab12Cd.part"});
}

// The same with a file that really is another user's. Making one needs root.
TEST_F(StalePartSweep, KeepsOtherUsersFiles) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    constexpr uid_t kOther = 65534; // nobody
    writeFile(at(".21_05_07.mp4.Ab12Cd.part"));
    ASSERT_EQ(
        ::chown(QFile::encodeName(at(".21_05_07.mp4.Ab12Cd.part")).constData(), kOther, kOther), 0);
    writeFile(at(".21_05_08.mp4.Xy34Zw.part"));

    const Result<int> removed = zubrik::sweepStaleParts(folder.path());
    ASSERT_TRUE(removed.ok()) << removed.debugText().toStdString();
    EXPECT_EQ(removed.value(), 1);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{".21_05_07.mp4.Ab12Cd.part"});
}
