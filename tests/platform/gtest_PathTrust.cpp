// Who else may change the way to a library the program loads: the rule for
// one file or folder, and the walk along the way, links and all, over real
// files.

#include "platform/PathTrust.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using zubrik::checkLibraryWay;
using zubrik::FailureKind;
using zubrik::GroupBook;
using zubrik::OtherWriters;
using zubrik::otherWriters;

namespace {

constexpr uid_t kUser = 4242;
constexpr uid_t kOther = 4243;
constexpr gid_t kPrivateGroup = 4242;
constexpr gid_t kSharedGroup = 4244;

// Only the pair (kPrivateGroup, kUser) counts as a private group. Every other group, kSharedGroup
// included, is one that others may be in, so a group-writable entry in kSharedGroup is judged
// GroupMembers.
class FakeGroups : public GroupBook {
public:
    bool isPrivateGroupOf(gid_t group, uid_t user) const override {
        return group == kPrivateGroup && user == kUser;
    }
};

// The rule for one entry, judged for kUser. The user's or root's entries are None unless others
// may write. Another user's entry is Owner even at 0555, because its owner may change the mode.
// Any write bit for others gives Everyone: the sticky bit does not help, and neither does a group
// without write, as 0757 shows. Group write counts only when the group is not the user's private
// one. For a link the mode is ignored and only its owner counts.
TEST(PathTrust, OneFileOrFolder) {
    struct Row {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool isLink;
        OtherWriters expected;
    };
    const std::vector<Row> rows = {
        {"the user's, 0755", kUser, kSharedGroup, 0755, false, OtherWriters::None},
        {"root's, 0755", 0, 0, 0755, false, OtherWriters::None},
        {"another user's", kOther, kOther, 0755, false, OtherWriters::Owner},
        {"another user's, not writable at all", kOther, kOther, 0555, false, OtherWriters::Owner},
        {"writable by all", kUser, kPrivateGroup, 0777, false, OtherWriters::Everyone},
        {"sticky, writable by all", 0, 0, 01777, false, OtherWriters::Everyone},
        {"writable by all but the group", kUser, kPrivateGroup, 0757, false,
         OtherWriters::Everyone},
        {"the user's private group may write", kUser, kPrivateGroup, 02775, false,
         OtherWriters::None},
        {"root's, the user's private group may write", 0, kPrivateGroup, 0775, false,
         OtherWriters::None},
        {"a shared group may write", kUser, kSharedGroup, 02775, false, OtherWriters::GroupMembers},
        {"root's, a shared group may write", 0, kSharedGroup, 0775, false,
         OtherWriters::GroupMembers},
        {"a shared group may only read", kUser, kSharedGroup, 0755, false, OtherWriters::None},
        {"a link of the user's (its mode means nothing)", kUser, kSharedGroup, 0777, true,
         OtherWriters::None},
        {"a link of another user's", kOther, kOther, 0777, true, OtherWriters::Owner},
    };
    const FakeGroups groups;
    for (const Row& row : rows) {
        // On a failure, gtest prints the row's text, so the failing row can be told apart.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(otherWriters(row.owner, row.group, row.mode, row.isLink, kUser, groups),
                  row.expected);
    }
    // Root runs the program: the user's files are another user's to root.
    EXPECT_EQ(otherWriters(kUser, kUser, 0755, false, 0, groups), OtherWriters::Owner);
}

// The walk, over a real tree in a temporary folder of this process's user.
class LibraryWay : public testing::Test {
protected:
    // Three folders, each with an empty lib.so. checkLibraryWay always starts at "program".
    // "shared" and "elsewhere" are targets for the links in the Links test. QTemporaryDir removes
    // the whole tree when the fixture goes.
    void SetUp() override {
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(QDir(base.path()).mkpath("program"));
        ASSERT_TRUE(QDir(base.path()).mkpath("shared"));
        ASSERT_TRUE(QDir(base.path()).mkpath("elsewhere"));
        for (const char* file : {"program/lib.so", "shared/lib.so", "elsewhere/lib.so"})
            ASSERT_TRUE(touch(file));
    }

    // The absolute path in local 8-bit encoding, as the POSIX calls and checkLibraryWay take it.
    QByteArray path(const char* relative) const {
        return QFile::encodeName(base.filePath(QString::fromUtf8(relative)));
    }
    // Opening for writing creates the file empty. It returns false if the file cannot be made.
    bool touch(const char* relative) const {
        QFile file(base.filePath(QString::fromUtf8(relative)));
        return file.open(QIODevice::WriteOnly);
    }
    // The target is stored as given, so a relative one resolves from the link's own folder. For
    // example, "../elsewhere/lib.so" placed at "program/lib.so" leads to base/elsewhere/lib.so.
    bool link(const char* target, const char* at) const {
        return ::symlink(target, path(at).constData()) == 0;
    }
    bool chmod(const char* relative, mode_t mode) const {
        return ::chmod(path(relative).constData(), mode) == 0;
    }
    // "" when trusted; otherwise the path named, relative to the base.
    std::string verdict(const char* fileName, const GroupBook& groups) const {
        // Runs with the process's real effective uid, since the tree belongs to it. The user's own
        // entries are therefore None, and only modes, links and the group book change the verdict.
        const zubrik::Status way = checkLibraryWay(path("program"), fileName, ::geteuid(), groups);
        if (way.ok())
            return "";
        // Every refusal here must be UnsafeLibrary. The failure's detail names the absolute path,
        // and its code carries the OtherWriters value that the tests compare as an int.
        EXPECT_EQ(way.kind(), FailureKind::UnsafeLibrary);
        // For example, a refusal at base/shared by Everyone becomes "shared " followed by the
        // number of Everyone.
        const QString named = way.failure().detail;
        return QDir(base.path()).relativeFilePath(named).toStdString() + " " +
               std::to_string(way.failure().code);
    }

    QTemporaryDir base;
    FakeGroups fakeGroups;
};

// Each step undoes the previous chmod, so only one entry is unsafe at a time. The folder is judged
// whether or not the file in it exists. So with "program" at 01777, missing.so is refused for the
// folder, and with 0755 it passes.
TEST_F(LibraryWay, FolderAndFile) {
    const std::string everyone = std::to_string(int(OtherWriters::Everyone));
    EXPECT_EQ(verdict("lib.so", fakeGroups), "");
    ASSERT_TRUE(chmod("program/lib.so", 0666));
    EXPECT_EQ(verdict("lib.so", fakeGroups), "program/lib.so " + everyone);
    ASSERT_TRUE(chmod("program/lib.so", 0644));
    ASSERT_TRUE(chmod("program", 01777));
    EXPECT_EQ(verdict("lib.so", fakeGroups), "program " + everyone);
    // A module that is not there is for loading it to report.
    EXPECT_EQ(verdict("missing.so", fakeGroups), "program " + everyone);
    ASSERT_TRUE(chmod("program", 0755));
    EXPECT_EQ(verdict("missing.so", fakeGroups), "");
}

// 02775 lets the folder's group write. Whether that matters depends only on the book's answer: a
// private group gives no other writer, and any other group gives GroupMembers.
TEST_F(LibraryWay, GroupMayWrite) {
    ASSERT_TRUE(chmod("program", 02775));
    // This process's group is whatever it is; the fake book decides.
    class Says : public GroupBook {
    public:
        // Gives the same answer for every group and user.
        explicit Says(bool privateGroup) : private_(privateGroup) {}
        bool isPrivateGroupOf(gid_t, uid_t) const override { return private_; }

    private:
        bool private_;
    };
    EXPECT_EQ(verdict("lib.so", Says(true)), "");
    EXPECT_EQ(verdict("lib.so", Says(false)),
              "program " + std::to_string(int(OtherWriters::GroupMembers)));
}

// Each link on the way is judged where it lies, and so is what it leads to.
TEST_F(LibraryWay, Links) {
    // shared at 01777 makes anything reached through it Everyone's to change. Removing
    // program/lib.so lets each row put a link in its place.
    const std::string everyone = std::to_string(int(OtherWriters::Everyone));
    ASSERT_TRUE(chmod("shared", 01777));
    ASSERT_TRUE(QFile::remove(base.filePath("program/lib.so")));

    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> links; // target, at
        std::string expected;
    };
    // "hop" lies in shared and is refused there, although its final target is safe. In the
    // absolute row, PLACE becomes the base path and program/dir is a link to ../shared, so the
    // path ends in shared. A dangling link and a link to itself both count as trusted.
    const std::vector<Row> rows = {
        {"a link to a file in a safe folder", {{"../elsewhere/lib.so", "program/lib.so"}}, ""},
        {"a link to a file in a folder all may write",
         {{"../shared/lib.so", "program/lib.so"}},
         "shared " + everyone},
        {"a safe link through a link lying in a folder all may write",
         {{"../shared/hop", "program/lib.so"}, {"../elsewhere/lib.so", "shared/hop"}},
         "shared " + everyone},
        {"an absolute link whose folder is a link into a folder all may write",
         {{"PLACE/program/dir/lib.so", "program/lib.so"}, {"../shared", "program/dir"}},
         "shared " + everyone},
        {"a dangling link", {{"../elsewhere/none.so", "program/lib.so"}}, ""},
        {"a loop", {{"lib.so", "program/lib.so"}}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The links are removed after each row, so every row starts with no program/lib.so.
        std::vector<QByteArray> made;
        for (const auto& [target, at] : row.links) {
            const QByteArray to =
                QByteArray(target).replace("PLACE", QFile::encodeName(base.path()));
            ASSERT_TRUE(link(to.constData(), at));
            made.push_back(path(at));
        }
        EXPECT_EQ(verdict("lib.so", fakeGroups), row.expected);
        // Removing program/dir here removes only the link; shared stays.
        for (const QByteArray& at : made)
            ::unlink(at.constData());
    }
}

// A folder of another user: only root can make one here.
TEST_F(LibraryWay, AnotherUsersFolder) {
    // Changing a file's owner to another uid needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    ASSERT_EQ(::chown(path("program").constData(), kOther, kOther), 0);
    // Judged for root, with geteuid() equal to 0. A folder that kOther owns is refused as Owner,
    // although its mode is 0755.
    EXPECT_EQ(verdict("lib.so", fakeGroups), "program " + std::to_string(int(OtherWriters::Owner)));
}

} // namespace
