/*
 * Tests how startUp treats the skin module and the skin file, driving a real Form1 and SkinLibrary
 * while a RecordingMessageSink records each message box instead of showing it. initTestCase keeps
 * the geometry of every named widget of an unskinned Form1, and later cases compare against it to
 * prove that a start, with or without a skin, moves nothing. Most cases build a temporary program
 * folder, copy the staged module into it or leave it out, and set permissions with chmod before
 * calling startUp. The return value, the form's visibility and the recorded boxes then show the
 * outcome. skinFilePath and trustSkinModule are also checked on their own.
 */
#include "app/Form1.h"
#include "app/StartUp.h"
#include "platform/PathTrust.h"
#include "platform/SkinLibrary.h"
#include "support/Pixels.h"
#include "support/RecordingMessageSink.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using zubrik::Form1;
using zubrik::SkinLibrary;
using zubrik::test::hasPixel;
using zubrik::test::RecordingMessageSink;

namespace {

const QString stageDir = QStringLiteral(ZUBRIK_STAGE_DIR);

// Keys each widget by objectName, so two maps are equal only if every named widget kept its
// position and size; unnamed widgets and Qt's internal "qt_" children are left out, and a repeated
// name keeps the last widget found.
QMap<QString, QRect> geometries(const Form1& form) {
    QMap<QString, QRect> result;
    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindChildrenRecursively))
        if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
            result.insert(w->objectName(), w->geometry());
    return result;
}

// A program folder holding a copy of the real skin module.
bool stageModule(const QString& folder) {
    // Fails if the staged module is missing or the destination already exists, since QFile::copy
    // does not overwrite.
    return QFile::copy(stageDir + "/" + SkinLibrary::moduleFileName(),
                       folder + "/" + SkinLibrary::moduleFileName());
}

} // namespace

class TestStartUp : public QObject {
    Q_OBJECT

    QMap<QString, QRect> plainGeometries;

private slots:
    // Stops the whole run early when the staged module is absent, because almost every case below
    // copies it.
    void initTestCase() {
        QVERIFY2(QFile::exists(stageDir + "/" + SkinLibrary::moduleFileName()),
                 "build the SkinH target first");
        // Built before any skin is applied, so plainGeometries is the baseline for the default
        // look.
        Form1 form;
        plainGeometries = geometries(form);
    }

    // The folder and "/Skin/Skin.she" are joined as they are.
    void skinPathJoin_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain folder") << "/opt/zubrik"
                                      << "/opt/zubrik/Skin/Skin.she";
        QTest::newRow("root folder") << "/"
                                     << "//Skin/Skin.she";
        QTest::newRow("trailing separator kept") << "/opt/zubrik/"
                                                 << "/opt/zubrik//Skin/Skin.she";
        QTest::newRow("non-ASCII folder") << "/home/用户/程序"
                                          << "/home/用户/程序/Skin/Skin.she";
    }
    void skinPathJoin() {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(SkinLibrary::skinFilePath(folder), path);
    }

    // Without a usable module the user is told so and the window never shows.
    // A module that every user may replace (in its folder, or the file
    // itself) is not loaded at all.
    void unusableModule_data() {
        QTest::addColumn<QString>("moduleSource"); // empty: no module at all
        QTest::addColumn<QString>("mentioned");
        QTest::addColumn<int>("folderMode"); // 0: as made
        QTest::addColumn<int>("moduleMode");
        // An empty source copies nothing, so the folder has no module and the box must name the
        // file it looked for.
        QTest::newRow("module missing") << QString() << "libSkinH.so" << 0 << 0;
        // Any shared library without the two entries: libcurl will do.
        Dl_info info{};
        // dladdr on a libcurl symbol yields the path of the libcurl file loaded in this process,
        // which is copied in as a module lacking the skin entries.
        QVERIFY(dladdr(reinterpret_cast<void*>(&curl_version), &info) != 0);
        QTest::newRow("entries missing")
            << QString::fromLocal8Bit(info.dli_fname) << "SkinH_Attach" << 0 << 0;
        const QString module = stageDir + "/" + SkinLibrary::moduleFileName();
        const QString writable = QStringLiteral("任何用户都可以写入");
        // 0777 leaves the folder writable by all; 01777 adds the sticky bit, and that folder must
        // be refused as well.
        QTest::newRow("folder writable by all") << module << writable << 0777 << 0;
        QTest::newRow("folder writable by all, sticky") << module << writable << 01777 << 0;
        QTest::newRow("module writable by all") << module << writable << 0 << 0666;
    }
    void unusableModule() {
        QFETCH(QString, moduleSource);
        QFETCH(QString, mentioned);
        QFETCH(int, folderMode);
        QFETCH(int, moduleMode);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The path is built even when nothing is copied, so the NOLOAD check below has a name to
        // ask about.
        const QString module = folder.filePath(SkinLibrary::moduleFileName());
        if (!moduleSource.isEmpty())
            QVERIFY(QFile::copy(moduleSource, module));
        // A mode of 0 means the file or folder keeps the mode it was created with; the module is
        // changed first, while its folder still allows it.
        if (moduleMode != 0)
            QCOMPARE(::chmod(QFile::encodeName(module).constData(), mode_t(moduleMode)), 0);
        if (folderMode != 0)
            QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), mode_t(folderMode)), 0);

        Form1 form;
        SkinLibrary skin(folder.path());
        RecordingMessageSink messages;
        // A refused start must return false, leave the form hidden and show exactly one box.
        QVERIFY(!zubrik::startUp(form, skin, messages));
        QVERIFY(!form.isVisible());
        QCOMPARE(messages.boxes.size(), 1);
        QCOMPARE(messages.boxes[0].title, QStringLiteral("错误"));
        QVERIFY2(messages.boxes[0].text.contains(mentioned), qPrintable(messages.boxes[0].text));
        // The wording differs by failure, so either phrase is accepted.
        QVERIFY(messages.boxes[0].text.contains(QStringLiteral("无法")) ||
                messages.boxes[0].text.contains(QStringLiteral("找不到")));
        // A module others may have replaced never runs a line of its code.
        if (folderMode != 0 || moduleMode != 0)
            QVERIFY(dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_NOLOAD) ==
                    nullptr);
    }

    // The box that refuses a start names who else could change what.
    void untrustedWayBox_data() {
        QTest::addColumn<int>("who");
        QTest::addColumn<QString>("text");
        using zubrik::OtherWriters;
        QTest::newRow("everyone")
            << int(OtherWriters::Everyone)
            << "无法加载皮肤组件“libSkinH.so”：任何用户都可以写入“/opt/z”，程序无法启动。";
        QTest::newRow("group")
            << int(OtherWriters::GroupMembers)
            << "无法加载皮肤组件“libSkinH.so”：其他用户可以写入“/opt/z”，程序无法启动。";
        QTest::newRow("owner")
            << int(OtherWriters::Owner)
            << "无法加载皮肤组件“libSkinH.so”：“/opt/z”属于其他用户，程序无法启动。";
    }
    void untrustedWayBox() {
        QFETCH(int, who);
        QFETCH(QString, text);
        RecordingMessageSink messages;
        // A success passes and shows nothing; the same sink is reused, so the single box counted
        // later comes from the failure alone.
        QVERIFY(zubrik::trustSkinModule(zubrik::success(), messages));
        QVERIFY(messages.boxes.isEmpty());
        // who carries an OtherWriters value as int, and each value selects a different explanation
        // in the text.
        QVERIFY(!zubrik::trustSkinModule(
            zubrik::fail(zubrik::FailureKind::UnsafeLibrary, QStringLiteral("/opt/z"), who),
            messages));
        QCOMPARE(messages.boxes.size(), 1);
        QCOMPARE(messages.boxes[0].text, text);
        QCOMPARE(messages.boxes[0].title, QStringLiteral("错误"));
    }

    // The program folder is the user's own, but the module there is a link
    // into a folder every user may write to.
    void moduleLinkedFromSharedFolder() {
        QTemporaryDir folder;
        const QString shared = folder.filePath("shared");
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(stageModule(shared));
        // The folder is made writable by all only after the module is copied in; the program
        // folder keeps its own mode.
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        QVERIFY(QFile::link(shared + "/" + SkinLibrary::moduleFileName(),
                            folder.filePath(SkinLibrary::moduleFileName())));

        Form1 form;
        SkinLibrary skin(folder.path());
        RecordingMessageSink messages;
        QVERIFY(!zubrik::startUp(form, skin, messages));
        QCOMPARE(messages.boxes.size(), 1);
        // The box must name the shared folder the link leads to, not the program folder.
        QVERIFY2(messages.boxes[0].text.contains(shared), qPrintable(messages.boxes[0].text));
    }

    // A folder and module that the user's private group may write to are
    // loaded: nobody else is in it.
    void groupWritableModuleLoads() {
        // Group write access is only accepted here when nobody else belongs to the group, so the
        // case is skipped otherwise.
        if (!zubrik::SystemGroupBook().isPrivateGroupOf(::getegid(), ::geteuid()))
            QSKIP("this user's group has other members");
        QTemporaryDir folder;
        QVERIFY(stageModule(folder.path()));
        const QString module = folder.filePath(SkinLibrary::moduleFileName());
        // 0775 gives the group write access on both the module and its folder.
        QCOMPARE(::chmod(QFile::encodeName(module).constData(), 0775), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0775), 0);

        Form1 form;
        SkinLibrary skin(folder.path());
        RecordingMessageSink messages;
        QVERIFY(zubrik::startUp(form, skin, messages));
        QVERIFY(messages.boxes.isEmpty());
    }

    // No usable skin file: the default look, and the window works as usual.
    void skinFileMissing_data() {
        QTest::addColumn<QString>("skinFile"); // "dir": a folder in its place
        QTest::newRow("no Skin folder") << QString();
        QTest::newRow("Skin.she is a folder") << "dir";
    }
    void skinFileMissing() {
        QFETCH(QString, skinFile);
        QTemporaryDir folder;
        QVERIFY(stageModule(folder.path()));
        // A folder at the skin file's path means the path exists but is not a readable file.
        if (skinFile == "dir")
            QVERIFY(QDir(folder.path()).mkpath("Skin/Skin.she"));

        Form1 form;
        int parses = 0, opens = 0, downloads = 0;
        // Each button gets its own counter, so the checks below show that every click reached its
        // own handler exactly once.
        form.setCommandHandlers([&] { ++parses; }, [&] { ++opens; }, [&] { ++downloads; });
        SkinLibrary skin(folder.path());
        RecordingMessageSink messages;
        QVERIFY(zubrik::startUp(form, skin, messages));
        QVERIFY(messages.boxes.isEmpty());
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // An empty application style sheet is the default look.
        QCOMPARE(qApp->styleSheet(), QString());
        // Focus must start in Text1 even without a skin.
        QCOMPARE(QApplication::focusWidget(), form.Text1());
        QCOMPARE(geometries(form), plainGeometries);

        // Clicking into the field must not fill it with any text.
        QTest::mouseClick(form.Text1(), Qt::LeftButton, {}, form.Text1()->rect().center());
        QVERIFY(form.Text1()->text().isEmpty());
        QTest::mouseClick(form.Command1(), Qt::LeftButton);
        QTest::mouseClick(form.Command2(), Qt::LeftButton);
        QTest::mouseClick(form.Command3(), Qt::LeftButton);
        QCOMPARE(parses + opens + downloads, 3);
        QCOMPARE(parses, 1);
        QCOMPARE(opens, 1);
        QCOMPARE(downloads, 1);
    }

    // The shipped skin, from a folder whose name is not ASCII: applied app
    // wide, and it moves nothing and keeps the two colours.
    void shippedSkin() {
        QTemporaryDir base;
        // A name with Chinese characters and a space checks that the path reaches the module and
        // sheet intact.
        const QString folder = base.filePath(QStringLiteral("程序 目录"));
        QVERIFY(QDir().mkpath(folder + "/Skin"));
        QVERIFY(stageModule(folder));
        const QString sheetFile = stageDir + "/Skin/Skin.she";
        QVERIFY(QFile::copy(sheetFile, folder + "/Skin/Skin.she"));

        Form1 form;
        SkinLibrary skin(folder);
        RecordingMessageSink messages;
        QVERIFY(zubrik::startUp(form, skin, messages));
        QVERIFY(messages.boxes.isEmpty());
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QFile sheet(sheetFile);
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        QVERIFY(!qApp->styleSheet().isEmpty());
        // The application sheet must equal the file's bytes decoded as UTF-8.
        QCOMPARE(qApp->styleSheet(), QString::fromUtf8(sheet.readAll()));

        QCOMPARE(geometries(form), plainGeometries);
        // The skin must not resize the window; 319 by 220 is the size this case expects.
        QCOMPARE(form.size(), QSize(319, 220));
        const QImage hint = form.Label2()->grab().toImage();
        // The hint label must still show pure red somewhere in its grab, and the frame must show
        // black within its top 16 rows.
        QVERIFY(hasPixel(hint, QColor(255, 0, 0), hint.rect()));
        const QImage frame = form.Frame1()->grab().toImage();
        QVERIFY(hasPixel(frame, QColor(0, 0, 0), QRect(0, 0, frame.width(), 16)));

        // A second attach reuses the loaded module and changes nothing.
        QVERIFY(skin.attach().ok());
        // Geometries are compared again so a repeated attach is shown to move nothing.
        QCOMPARE(geometries(form), plainGeometries);
    }
};

// QTEST_MAIN rather than the GUI-less form, because these cases show and grab real widgets.
QTEST_MAIN(TestStartUp)
#include "tst_StartUp.moc"
