// The real program, started from folders that someone else could change,
// with code planted where the program must never load code from: a library
// under the name of one it loads (libcurl.so.4), a Qt style plugin in a
// `styles` folder, a qt.conf pointing Qt at another plugin folder, and, in
// the folders it refuses, the skin module itself. A refused start shows its
// one box and ends, having run nothing else: no mark, and the stale download
// files it would sweep are still there. A trusted start shows the window and
// still loads none of the planted code.
//
// As root (and where a mount namespace can be made) the program runs as a
// made-up unprivileged user, with made-up accounts bound over /etc/passwd and
// /etc/group inside the namespace only; otherwise as this test's own user,
// and the rows that need other accounts are skipped.

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/PathTrust.h"
#include "support/MountNamespace.h"
#include "support/PrivateX.h"
#include "support/XDisplay.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kUser = 4242;  // its private group has the same number
constexpr uid_t kOther = 4243; // likewise
constexpr gid_t kShared = 4244;

const char* const kAccounts = "root:x:0:0:root:/root:/bin/sh\n"
                              "zubrikuser:x:4242:4242::/nonexistent:/bin/sh\n"
                              "zubrikother:x:4243:4243::/nonexistent:/bin/sh\n";
const char* const kGroups = "root:x:0:\n"
                            "zubrikuser:x:4242:\n"
                            "zubrikother:x:4243:\n"
                            "zubrikshared:x:4244:zubrikuser,zubrikother\n";

const QString kStalePart = QStringLiteral(".21_05_07.mp4.AbCdEf.part");

enum class Owner { User, Other };
enum class Group { Private, Shared };
enum class Module { Real, Planted, LinkIntoSharedFolder };

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool setOwner(const QString& path, uid_t owner, gid_t group) {
    return ::lchown(QFile::encodeName(path).constData(), owner, group) == 0;
}

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Gives everything under `folder` (and it) to `owner`.
bool giveTree(const QString& folder, uid_t owner, gid_t group) {
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (!setOwner(it.next(), owner, group))
            return false;
    }
    return setOwner(folder, owner, group);
}

} // namespace

Q_DECLARE_METATYPE(Owner)
Q_DECLARE_METATYPE(Group)
Q_DECLARE_METATYPE(Module)

class TestProgramFolderTrust : public QObject {
    Q_OBJECT

private slots:
    void startUp_data() {
        QTest::addColumn<bool>("needsOtherAccounts");
        QTest::addColumn<Owner>("owner");
        QTest::addColumn<Group>("group");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<Module>("module");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("sticky folder every user may write to")
            << false << Owner::User << Group::Private << 01777 << Module::Planted << false;
        QTest::newRow("folder a group with another member may write to")
            << true << Owner::User << Group::Shared << 02775 << Module::Planted << false;
        QTest::newRow("folder of another user")
            << true << Owner::Other << Group::Private << 0755 << Module::Planted << false;
        QTest::newRow("module a link lying in a folder every user may write to")
            << false << Owner::User << Group::Private << 0755 << Module::LinkIntoSharedFolder
            << false;
        QTest::newRow("folder the user's private group may write to, trusted")
            << false << Owner::User << Group::Private << 02775 << Module::Real << true;
    }

    void startUp() {
#ifndef ZUBRIK_HAVE_X11
        QSKIP("built without Xlib");
#else
        QFETCH(bool, needsOtherAccounts);
        QFETCH(Owner, owner);
        QFETCH(Group, group);
        QFETCH(int, folderMode);
        QFETCH(Module, module);
        QFETCH(bool, trusted);

        const bool madeUp = zubrik::test::canMakeMountNamespace();
        if (needsOtherAccounts && !madeUp)
            QSKIP("needs root and a mount namespace to run as a made-up user");
        const uid_t user = madeUp ? kUser : ::geteuid();
        const gid_t privateGroup = madeUp ? kUser : ::getegid();
        if (!madeUp && group == Group::Private && (folderMode & 020) != 0 &&
            !zubrik::SystemGroupBook().isPrivateGroupOf(privateGroup, user))
            QSKIP("this user's group has other members");

        zubrik::test::PrivateX x;
        if (!x.up())
            QSKIP("Xvfb is not installed or did not start");

        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(setMode(base.path(), 0755)); // the made-up user must get through
        const QDir root(base.path());
        for (const char* folder :
             {"program/Skin", "program/styles", "home/Downloads", "marks", "shared", "evil/styles"})
            QVERIFY(root.mkpath(QString::fromLatin1(folder)));
        const QString program = root.filePath("program");
        const QString stage = QStringLiteral(ZUBRIK_STAGE_DIR);
        const QString planted = QStringLiteral(ZUBRIK_PLANTED_LIBRARY);
        const QString plantedStyle = QStringLiteral(ZUBRIK_PLANTED_STYLE);

        QVERIFY(QFile::copy(stage + "/zubrik", program + "/zubrik"));
        QVERIFY(QFile::copy(stage + "/Skin/Skin.she", program + "/Skin/Skin.she"));
        switch (module) {
        case Module::Real:
            QVERIFY(QFile::copy(stage + "/libSkinH.so", program + "/libSkinH.so"));
            break;
        case Module::Planted:
            QVERIFY(QFile::copy(planted, program + "/libSkinH.so"));
            break;
        case Module::LinkIntoSharedFolder:
            QVERIFY(QFile::copy(planted, root.filePath("shared/libSkinH.so")));
            QVERIFY(QFile::link("../shared/libSkinH.so", program + "/libSkinH.so"));
            break;
        }
        QVERIFY(QFile::copy(planted, program + "/libcurl.so.4"));
        QVERIFY(QFile::copy(plantedStyle, program + "/styles/libzubrikplanted.so"));
        QVERIFY(QFile::copy(plantedStyle, root.filePath("evil/styles/libzubrikplanted.so")));
        // The rest of Qt's plugins there too, so that a Qt that reads the
        // planted qt.conf starts and loads the planted style from it.
        const QDir qtPlugins(QLibraryInfo::path(QLibraryInfo::PluginsPath));
        for (const QString& kind : qtPlugins.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (kind != QStringLiteral("styles"))
                QVERIFY(QFile::link(qtPlugins.filePath(kind), root.filePath("evil/" + kind)));
        }
        QVERIFY(write(program + "/qt.conf",
                      "[Paths]\nPlugins=" + QFile::encodeName(root.filePath("evil")) + "\n"));
        for (const QString& folder : {program, root.filePath("home/Downloads")})
            QVERIFY(write(folder + "/" + kStalePart, "left behind"));

        const uid_t folderOwner = owner == Owner::User ? user : kOther;
        const gid_t folderGroup =
            group == Group::Private ? (owner == Owner::User ? privateGroup : kOther) : kShared;
        if (madeUp) {
            QVERIFY(giveTree(program, folderOwner, folderGroup));
            QVERIFY(giveTree(root.filePath("home"), user, privateGroup));
            if (module == Module::LinkIntoSharedFolder)
                QVERIFY(setOwner(root.filePath("shared/libSkinH.so"), user, privateGroup));
        }
        QVERIFY(setMode(root.filePath("shared"), 01777));
        QVERIFY(setMode(root.filePath("marks"), 0777));
        QVERIFY(setMode(program, mode_t(folderMode)));
        const QString markFile = root.filePath("marks/mark");

        QProcessEnvironment env = x.environment();
        for (const char* name :
             {"QT_PLUGIN_PATH", "LD_LIBRARY_PATH", "LD_PRELOAD", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
              "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORMTHEME"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", root.filePath("home"));
        env.insert("ZUBRIK_MARK_FILE", markFile);
        env.insert("QT_STYLE_OVERRIDE", "zubrikplanted");

        QProcess run;
        run.setProcessEnvironment(env);
        if (madeUp) {
            const QString passwd = root.filePath("passwd");
            const QString groups = root.filePath("group");
            QVERIFY(write(passwd, kAccounts));
            QVERIFY(write(groups, kGroups));
            // The accounts are bound over the system's in this namespace alone.
            run.start(QStringLiteral("unshare"),
                      {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                       "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && "
                       "exec setpriv --reuid=\"$3\" --regid=\"$3\" --init-groups -- \"$4\"",
                       "sh", passwd, groups, QString::number(kUser), program + "/zubrik"});
        } else {
            run.start(program + "/zubrik", QStringList());
        }
        QVERIFY(run.waitForStarted(5000));

        using zubrik::test::DisplayPtr;
        DisplayPtr display(XOpenDisplay(x.display().constData()));
        QVERIFY(display != nullptr);
        // Watches the screen until the program ends: boxes are closed as they
        // come, and the window once the program has loaded libcurl, which it
        // does soon after the window shows.
        int boxes = 0;
        bool sawWindow = false;
        QList<Window> closed;
        QByteArray curlMapped;
        QElapsedTimer clock;
        clock.start();
        while (run.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
            for (const zubrik::test::TopWindow& w : zubrik::test::viewableWindows(display.get())) {
                if (closed.contains(w.id))
                    continue;
                if (w.title == QStringLiteral("错误")) {
                    ++boxes;
                    closed.append(w.id);
                    zubrik::test::requestClose(display.get(), w.id);
                } else if (w.title == QStringLiteral("Zubrik视频解析")) {
                    sawWindow = true;
                    QFile maps(QStringLiteral("/proc/%1/maps").arg(run.processId()));
                    if (maps.open(QIODevice::ReadOnly)) {
                        for (const QByteArray& line : maps.readAll().split('\n'))
                            if (line.contains("libcurl.so"))
                                curlMapped += line + '\n';
                    }
                    if (!curlMapped.isEmpty() || clock.elapsed() > 20000) {
                        closed.append(w.id);
                        zubrik::test::requestClose(display.get(), w.id);
                    }
                }
            }
            run.waitForFinished(50);
        }
        if (run.state() != QProcess::NotRunning) {
            run.kill();
            run.waitForFinished(5000);
        }
        display.reset();
        const QByteArray output = run.readAllStandardError();

        QFile marks(markFile);
        const QByteArray marked = marks.open(QIODevice::ReadOnly) ? marks.readAll() : QByteArray();
        QVERIFY2(marked.isEmpty(), qPrintable("planted code ran:\n" + marked));
        QVERIFY2(run.exitStatus() == QProcess::NormalExit, output.constData());
        if (trusted) {
            QVERIFY2(sawWindow, output.constData());
            QCOMPARE(boxes, 0);
            QVERIFY2(!curlMapped.isEmpty(), "libcurl was never loaded");
            QVERIFY2(!curlMapped.contains(QFile::encodeName(base.path())), curlMapped.constData());
            QVERIFY2(run.exitCode() == 0, output.constData());
            // The sweep ran, so a refused start that leaves the files shows it ran nothing.
            QVERIFY(!QFile::exists(program + "/" + kStalePart));
        } else {
            QVERIFY2(!sawWindow, "the main window was shown");
            QCOMPARE(boxes, 1);
            QVERIFY(run.exitCode() != 0);
            QVERIFY(QFile::exists(program + "/" + kStalePart));
            QVERIFY(QFile::exists(root.filePath("home/Downloads/") + kStalePart));
        }
#endif
    }
};

QTEST_GUILESS_MAIN(TestProgramFolderTrust)
#include "tst_ProgramFolderTrust.moc"
