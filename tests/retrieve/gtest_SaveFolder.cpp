#include "retrieve/SaveFolder.h"
#include "support/ChildWithShim.h"
#include "support/EnvironmentVariable.h"
#include "support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using zubrik::SaveFolder;
using zubrik::test::EnvironmentVariable;
using zubrik::test::ReadOnlyFolder;

// The program's folder while a file can be made there; otherwise the
// download folder, made when missing. Nothing is left in either folder.
TEST(SaveFolder, ProgramFolderWhileWritableElseDownloads) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString program = base.filePath(QStringLiteral("程序"));
    const QString downloads = base.filePath(QStringLiteral("家/下载"));
    ASSERT_TRUE(QDir().mkpath(program));

    const SaveFolder writable(program, downloads);
    EXPECT_EQ(writable.choose().path, program);
    EXPECT_EQ(writable.choose().kind, SaveFolder::Kind::Program);
    EXPECT_FALSE(QFileInfo::exists(downloads));
    EXPECT_TRUE(QDir(program).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    const SaveFolder gone(base.filePath(QStringLiteral("gone")), downloads);
    EXPECT_EQ(gone.choose().path, downloads);
    EXPECT_EQ(gone.choose().kind, SaveFolder::Kind::Downloads);
    EXPECT_TRUE(QFileInfo(downloads).isDir());

    EXPECT_EQ(writable.folders(), (QStringList{program, downloads}));
}

// A program in its own folder saves there; one in the package's layout never
// does (its folder is the package manager's, not the user's), however
// writable the folder may be: the download folder, and only that is swept.
TEST(SaveFolder, PackagedProgramSavesOnlyToDownloads) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString program = base.filePath(QStringLiteral("程序"));
    const QString downloads = base.filePath(QStringLiteral("下载"));
    ASSERT_TRUE(QDir().mkpath(program));
    struct Row {
        SaveFolder::Layout layout;
        SaveFolder::Kind kind;
        QStringList folders;
    };
    const Row rows[] = {
        {SaveFolder::Layout::SelfContained, SaveFolder::Kind::Program, {program, downloads}},
        {SaveFolder::Layout::Package, SaveFolder::Kind::Downloads, {downloads}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout == SaveFolder::Layout::Package ? "package" : "self-contained");
        const SaveFolder folder = SaveFolder::ofProgram(row.layout, program, downloads);
        EXPECT_EQ(folder.choose().kind, row.kind);
        EXPECT_EQ(folder.choose().path,
                  row.kind == SaveFolder::Kind::Program ? program : downloads);
        EXPECT_EQ(folder.folders(), row.folders);
    }
}

// Rights as this process holds them: root without the right to override
// file permissions is refused a folder nobody may write, as any user is.
TEST(SaveFolder, ReadOnlyProgramFolderSendsFilesToDownloads) {
    QTemporaryDir downloads;
    ASSERT_TRUE(downloads.isValid());
    const ReadOnlyFolder readOnly;
    if (!readOnly.holds())
        GTEST_SKIP() << "this process can write to a read-only folder";
    EXPECT_FALSE(SaveFolder::canMakeFilesIn(readOnly.path()));
    EXPECT_TRUE(SaveFolder::canMakeFilesIn(downloads.path()));
    const SaveFolder::Choice choice = SaveFolder(readOnly.path(), downloads.path()).choose();
    EXPECT_EQ(choice.path, downloads.path());
    EXPECT_EQ(choice.kind, SaveFolder::Kind::Downloads);
}

// On a file system without nameless files (O_TMPFILE) the rights decide,
// as this process holds them. A child process runs with a shim that takes
// nameless files away.
TEST(SaveFolder, WithoutNamelessFilesTheRightsDecide) {
    if (const char* folder = std::getenv("ZUBRIK_SAVE_FOLDER_CHILD")) {
        const QString writable = QString::fromUtf8(folder);
        const int nameless = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_EQ(nameless, -1) << "the shim is not in place";
        ASSERT_EQ(errno, EOPNOTSUPP);
        EXPECT_TRUE(SaveFolder::canMakeFilesIn(writable));
        EXPECT_FALSE(SaveFolder::canMakeFilesIn(writable + QStringLiteral("/gone")));
        const ReadOnlyFolder readOnly;
        if (readOnly.holds()) {
            EXPECT_FALSE(SaveFolder::canMakeFilesIn(readOnly.path()));
            EXPECT_EQ(SaveFolder(readOnly.path(), writable).choose().kind,
                      SaveFolder::Kind::Downloads);
        }
        EXPECT_EQ(SaveFolder(writable, QString()).choose().kind, SaveFolder::Kind::Program);
        return;
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const zubrik::test::ChildRun child = zubrik::test::runInChildWithShim(
        "SaveFolder.WithoutNamelessFilesTheRightsDecide", ZUBRIK_NO_NAMELESS_FILES_LIBRARY,
        {"ZUBRIK_SAVE_FOLDER_CHILD=" + folder.path().toStdString()});
    EXPECT_TRUE(child.passed) << child.output;
    EXPECT_TRUE(
        QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// With no folder given, downloads follow the desktop's setting
// (XDG_DOWNLOAD_DIR in user-dirs.dirs), and ~/Downloads without one.
TEST(SaveFolder, DesktopDownloadFolderFollowsTheUsersSetting) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const EnvironmentVariable homeVariable("HOME", QFile::encodeName(home.path()));
    const EnvironmentVariable config("XDG_CONFIG_HOME",
                                     QFile::encodeName(home.filePath(".config")));
    EXPECT_EQ(SaveFolder::desktopDownloadFolder(), home.filePath(QStringLiteral("Downloads")));

    ASSERT_TRUE(QDir().mkpath(home.filePath(".config")));
    QFile dirs(home.filePath(".config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/\xe4\xb8\x8b\xe8\xbd\xbd\"\n"); // $HOME/下载
    dirs.close();
    const QString chinese = home.filePath(QStringLiteral("下载"));
    EXPECT_EQ(SaveFolder::desktopDownloadFolder(), chinese);

    const SaveFolder installed(home.filePath(QStringLiteral("gone")));
    EXPECT_EQ(installed.choose().path, chinese);
    EXPECT_TRUE(QFileInfo(chinese).isDir());
}
