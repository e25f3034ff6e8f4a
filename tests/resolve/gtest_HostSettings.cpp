// The service hosts read from the user's and the system's configuration
// files, over real files in a temporary folder: which source wins, what
// counts as a bad value, where the user's file is looked for, and that the
// files are only read.

#include "resolve/HostSettings.h"
#include "support/EnvironmentVariable.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zubrik;
using Kind = HostSettingProblem::Kind;

namespace {

// Passed to every load call as the fallback; a row that expects "built.item" or "built.feed" shows
// that no file or override set that key.
const ServiceHosts kBuiltIn{QStringLiteral("built.item"), QStringLiteral("built.feed")};

// Names a problem's source by role, so expected rows do not depend on the temporary folder's path.
enum class From { User, System, Override };

// A problem as a row expects it: the file by its role, not its path.
struct Expected {
    Kind kind;
    From from;
    // Left empty in rows for a malformed file, where the problem names no key or value.
    QString key;
    QString value;
};

// Maps the role to this row's real path; From::Override yields an empty file name, which is what a
// problem raised by an override carries.
HostSettingProblem problemIn(const HostFiles& files, const Expected& e) {
    const QString file = e.from == From::User     ? files.user
                         : e.from == From::System ? files.system
                                                  : QString();
    return {e.kind, file, e.key, e.value};
}

// One line for either outcome, so a mismatch shows both in full.
std::string describe(const HostsOrProblem& outcome) {
    // get_if gives null when the outcome holds a problem, so the std::get that follows cannot
    // throw.
    if (const auto* hosts = std::get_if<ServiceHosts>(&outcome))
        return "hosts " + hosts->item.toStdString() + " " + hosts->feed.toStdString();
    const auto& p = std::get<HostSettingProblem>(outcome);
    // Picked by the kind's integer value, so the names follow the order in which the kinds are
    // numbered.
    const char* kinds[] = {"unreadable", "malformed", "bad value"};
    return std::string(kinds[static_cast<int>(p.kind)]) + " file=" + p.file.toStdString() +
           " key=" + p.key.toStdString() + " value=" + p.value.toStdString();
}

// Parent folders are created first because rows place files two folders deep under the temporary
// folder; a failed ASSERT here returns only from this helper.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A short write would leave a different file than the row describes.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

ServiceHosts hosts(const char* item, const char* feed) {
    return {QString::fromUtf8(item), QString::fromUtf8(feed)};
}

// For example both("u.example", "uf.example") gives "[hosts]\nitem = u.example\nfeed =
// uf.example\n".
QByteArray both(const char* item, const char* feed) {
    return QByteArray("[hosts]\nitem = ") + item + "\nfeed = " + feed + "\n";
}

// Each row writes its files into a fresh temporary folder, loads with kBuiltIn as fallback and the
// row's overrides, and compares the outcome against either the expected hosts or the expected
// problem.
TEST(HostSettings, SourcesAndValues) {
    struct Row {
        const char* name;
        std::optional<QByteArray> user;   // nullopt: no file
        std::optional<QByteArray> system; // nullopt: no file
        // An empty brace pair sets no override; in the "empty override" row the feed is given as
        // QString(), which that row expects to count as an override set to empty text and so a bad
        // value.
        HostOverrides overrides;
        // Either the hosts that must come out, or the problem, with its file given by role.
        std::variant<ServiceHosts, Expected> expected;
    };
    // The section header lacks its closing bracket; rows put it where a file must not be read, so
    // any read of it would turn the outcome into MalformedFile.
    const QByteArray malformed = "[hosts\nitem = m.example\n";
    // Values in the expected problems are as the reader reports them: the "a list" row expects the
    // comma-joined text without the space, and the typed row the text inside @ByteArray(...).
    const Row rows[] = {
        // Which source wins, key by key.
        {"no files: built in", {}, {}, {}, kBuiltIn},
        {"user file", both("u.example", "uf.example"), both("s.example", "sf.example"), {},
         hosts("u.example", "uf.example")},
        {"a key absent from the user file falls through",
         QByteArray("[hosts]\nfeed = uf.example\n"), both("s.example", "sf.example"), {},
         hosts("s.example", "uf.example")},
        {"a key absent everywhere is built in", {}, QByteArray("[hosts]\nitem = s.example\n"), {},
         hosts("s.example", "built.feed")},
        {"keys outside [hosts] and empty files count for nothing",
         QByteArray("item = g.example\n[other]\nitem = o.example\n"), QByteArray(), {}, kBuiltIn},
        {"key names are case-sensitive", QByteArray("[Hosts]\nITEM = c.example\n"), {}, {},
         kBuiltIn},
        {"an override beats the user file", both("u.example", "uf.example"), {},
         {QStringLiteral("o.example"), {}}, hosts("o.example", "uf.example")},
        {"both overrides: the files are not read", malformed, malformed,
         {QStringLiteral("o.example"), QStringLiteral("of.example")},
         hosts("o.example", "of.example")},
        {"the user file sets both: the system file is not read", both("u.example", "uf.example"),
         malformed, {}, hosts("u.example", "uf.example")},
        {"a bad value under a used one is not looked at", QByteArray("[hosts]\nitem = u.example\n"),
         both("https://s", "s.example"), {}, hosts("u.example", "s.example")},

        // The forms a host may take, quoted or not.
        {"host, port, IPv4, IPv6",
         QByteArray("[hosts]\nitem = v.example.com:8443\nfeed = \"127.0.0.1:8443\"\n"), {}, {},
         hosts("v.example.com:8443", "127.0.0.1:8443")},
        {"bracketed IPv6 with and without a port", {}, {},
         {QStringLiteral("[::1]:8443"), QStringLiteral("[2001:db8::ffff:1.2.3.4]")},
         hosts("[::1]:8443", "[2001:db8::ffff:1.2.3.4]")},
        {"highest port, one-letter labels", {}, {},
         {QStringLiteral("a-1.b:65535"), QStringLiteral("x:1")}, hosts("a-1.b:65535", "x:1")},

        // Bad values, named by file (or option), key and value.
        {"empty", QByteArray("[hosts]\nitem =\n"), {}, {},
         Expected{Kind::BadValue, From::User, "item", ""}},
        {"spaces", QByteArray("[hosts]\nfeed = \"a b.example\"\n"), {}, {},
         Expected{Kind::BadValue, From::User, "feed", "a b.example"}},
        {"scheme", {}, QByteArray("[hosts]\nitem = https://x.example\n"), {},
         Expected{Kind::BadValue, From::System, "item", "https://x.example"}},
        {"path", QByteArray("[hosts]\nitem = x.example/y\n"), {}, {},
         Expected{Kind::BadValue, From::User, "item", "x.example/y"}},
        {"port 0", QByteArray("[hosts]\nitem = x.example:0\n"), {}, {},
         Expected{Kind::BadValue, From::User, "item", "x.example:0"}},
        {"port 65536", QByteArray("[hosts]\nitem = x.example:65536\n"), {}, {},
         Expected{Kind::BadValue, From::User, "item", "x.example:65536"}},
        {"colon without a port", QByteArray("[hosts]\nitem = x.example:\n"), {}, {},
         Expected{Kind::BadValue, From::User, "item", "x.example:"}},
        {"a list", QByteArray("[hosts]\nfeed = a.example, b.example\n"), {}, {},
         Expected{Kind::BadValue, From::User, "feed", "a.example,b.example"}},
        {"a typed value, though it reads as a host",
         QByteArray("[hosts]\nitem = @ByteArray(t.example)\n"), {}, {},
         Expected{Kind::BadValue, From::User, "item", "t.example"}},
        {"characters no host holds", QByteArray("[hosts]\nitem = 例子.example\n"), {}, {},
         Expected{Kind::BadValue, From::User, "item", "例子.example"}},
        {"empty label", {}, {}, {QStringLiteral("a..example"), {}},
         Expected{Kind::BadValue, From::Override, "item", "a..example"}},
        {"trailing dot", {}, {}, {QStringLiteral("a.example."), {}},
         Expected{Kind::BadValue, From::Override, "item", "a.example."}},
        {"label edged by a hyphen", {}, {}, {{}, QStringLiteral("-a.example")},
         Expected{Kind::BadValue, From::Override, "feed", "-a.example"}},
        {"IPv6 without brackets", {}, {}, {{}, QStringLiteral("::1")},
         Expected{Kind::BadValue, From::Override, "feed", "::1"}},
        {"IPv6 not closed", {}, {}, {{}, QStringLiteral("[::1:8443")},
         Expected{Kind::BadValue, From::Override, "feed", "[::1:8443"}},
        {"IPv6 with letters past f", {}, {}, {{}, QStringLiteral("[::g]")},
         Expected{Kind::BadValue, From::Override, "feed", "[::g]"}},
        {"empty override, files or not", both("u.example", "uf.example"), {},
         {{}, QString()}, Expected{Kind::BadValue, From::Override, "feed", ""}},
        {"a bad override goes before a bad file", both("https://u", "uf.example"), {},
         {{}, QStringLiteral("x y")}, Expected{Kind::BadValue, From::Override, "feed", "x y"}},
        {"a bad user value goes before a bad system one", QByteArray("[hosts]\nfeed = f/\n"),
         QByteArray("[hosts]\nitem = i/\n"), {},
         Expected{Kind::BadValue, From::User, "feed", "f/"}},

        {"malformed user file", malformed, both("s.example", "sf.example"), {},
         Expected{Kind::MalformedFile, From::User, "", ""}},
        {"malformed system file", QByteArray("[hosts]\nitem = u.example\n"), malformed, {},
         Expected{Kind::MalformedFile, From::System, "", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh folder per row, so no file written for one row is seen by the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Neither path exists until written, so a row with nullopt tests an absent file rather
        // than an empty one.
        const HostFiles files{dir.filePath(QStringLiteral("home/zubrik/zubrik.conf")),
                              dir.filePath(QStringLiteral("etc/zubrik/zubrik.conf"))};
        if (row.user)
            write(files.user, *row.user);
        if (row.system)
            write(files.system, *row.system);
        // Built after the paths are known, because problemIn needs this row's folder.
        const HostsOrProblem expected =
            std::holds_alternative<ServiceHosts>(row.expected)
                ? HostsOrProblem(std::get<ServiceHosts>(row.expected))
                : HostsOrProblem(problemIn(files, std::get<Expected>(row.expected)));
        // Both sides go through describe, so kind, file, key and value are compared as text.
        EXPECT_EQ(describe(loadServiceHosts(files, kBuiltIn, row.overrides)),
                  describe(expected));
    }
}

TEST(HostSettings, UserFileFollowsXdgConfigHome) {
    // HOME is fixed so that every fallback path is known in advance.
    const test::EnvironmentVariable home("HOME", "/home/u");
    const QString fromHome = QStringLiteral("/home/u/.config/zubrik/zubrik.conf");
    struct Row {
        const char* name;
        std::optional<QByteArray> configHome; // nullopt: unset
        QString user;
    };
    // A set absolute value with a trailing slash gives a path with a single slash; unset, empty
    // and relative values all fall back to HOME/.config.
    const Row rows[] = {
        {"set", QByteArray("/srv/conf/"), QStringLiteral("/srv/conf/zubrik/zubrik.conf")},
        {"unset", {}, fromHome},
        {"empty", QByteArray(), fromHome},
        {"relative", QByteArray("conf"), fromHome},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The variable is first set to empty text and then removed for the unset row, so the unset
        // and empty rows differ only in whether the variable exists.
        const test::EnvironmentVariable configHome("XDG_CONFIG_HOME", row.configHome.value_or(""));
        if (!row.configHome)
            qunsetenv("XDG_CONFIG_HOME");
        const HostFiles files = HostFiles::standard();
        EXPECT_EQ(files.user, row.user);
        // The system file is the same whatever XDG_CONFIG_HOME holds.
        EXPECT_EQ(files.system, QStringLiteral("/etc/xdg/zubrik/zubrik.conf"));
    }

    // No home to fall back on: no user file, rather than one under "/" or the
    // working folder.
    const test::EnvironmentVariable configHome("XDG_CONFIG_HOME", "");
    // With XDG_CONFIG_HOME empty and HOME relative, neither gives an absolute base.
    const test::EnvironmentVariable relativeHome("HOME", "u");
    EXPECT_EQ(HostFiles::standard().user, QString());
}

// ASSERT_NE returns before problem is dereferenced when the outcome holds hosts, and prints that
// outcome.
void expectUnreadable(const HostsOrProblem& outcome, const QString& file) {
    const auto* problem = std::get_if<HostSettingProblem>(&outcome);
    ASSERT_NE(problem, nullptr) << describe(outcome);
    EXPECT_EQ(problem->kind, Kind::UnreadableFile);
    EXPECT_EQ(problem->file, file);
}

TEST(HostSettings, FolderInPlaceOfFileIsUnreadable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("folder.conf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString good = dir.filePath(QStringLiteral("good.conf"));
    write(good, QByteArray("[hosts]\nitem = u.example\n"));

    // A folder as the user file is reported even though the system file alone would supply a
    // value.
    expectUnreadable(loadServiceHosts({folder, good}, kBuiltIn), folder);
    // Reached for the feed host the user's file left open.
    expectUnreadable(loadServiceHosts({good, folder}, kBuiltIn), folder);
}

TEST(HostSettings, FileOfMode000IsUnreadable) {
    // Permission bits do not stop root, so the locked file would read normally and the expectation
    // could not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file of mode 000";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString locked = dir.filePath(QStringLiteral("locked.conf"));
    write(locked, both("u.example", "uf.example"));
    // Mode 0 removes every permission bit; the assertion makes sure the file really is locked
    // before loading.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    // The empty system path leaves the user file as the only source to read.
    expectUnreadable(loadServiceHosts({locked, {}}, kBuiltIn), locked);
}

// Loads several combinations of a well-formed file, a bad-value file, a malformed file and an
// absent one, then checks that no file's bytes or modification time changed and no entry appeared
// in the folder tree.
TEST(HostSettings, FilesAreOnlyRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A used file, a file with a bad value, a malformed one, and a missing
    // one whose folder must not appear.
    const QString used = dir.filePath(QStringLiteral("used/zubrik.conf"));
    const QString bad = dir.filePath(QStringLiteral("bad/zubrik.conf"));
    const QString broken = dir.filePath(QStringLiteral("broken/zubrik.conf"));
    const QString missing = dir.filePath(QStringLiteral("missing/zubrik.conf"));
    // A comment line, a key without spaces around '=', a blank line and a foreign section: content
    // a writer that rewrote the file would likely reorder or drop.
    write(used, QByteArray("; the user's own notes\n[hosts]\nitem=u.example\n\n[other]\nx = 1\n"));
    // CRLF line endings and a list value, both of which must survive untouched.
    write(bad, QByteArray("[hosts]\r\nfeed = a , b\r\n"));
    write(broken, QByteArray("[hosts\nfeed = f.example\n"));
    const QStringList files{used, bad, broken};

    // An mtime from well before, so a rewrite within the same tick shows too.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
    struct Before {
        QByteArray bytes;
        QDateTime modified;
    };
    std::vector<Before> before;
    for (const QString& path : files) {
        QFile file(path);
        // Opened for reading and writing so one handle both sets the file time and reads the
        // bytes.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
        // The time is read after it was set, so the baseline is the past time and any rewrite now
        // shows as a newer one.
        before.push_back({file.readAll(), QFileInfo(path).lastModified()});
    }
    // Lists every entry, hidden ones included, in the folder and its three subfolders, so a
    // created "missing" folder or a lock or backup file beside a config file changes the result.
    const auto listing = [&] {
        QStringList all;
        for (const char* sub : {"", "/used", "/bad", "/broken"})
            all += QDir(dir.path() + QLatin1String(sub))
                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        return all;
    };
    // Snapshot taken before any load.
    const QStringList entries = listing();

    (void)loadServiceHosts({missing, used}, kBuiltIn);
    (void)loadServiceHosts({used, bad}, kBuiltIn);
    (void)loadServiceHosts({broken, used}, kBuiltIn);

    // Each file must still hold the same bytes and the same modification time.
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        QFile file(files[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before[i].bytes);
        EXPECT_EQ(QFileInfo(files[i]).lastModified(), before[i].modified);
    }
    // No entry added or removed anywhere listed.
    EXPECT_EQ(listing(), entries);
}

} // namespace
