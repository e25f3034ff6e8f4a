// Starts the real program from a copy of its folder that lacks the skin
// module. It must tell the user in a box, exit with a failure status once
// the box is closed, and never show its window. The program runs on its own
// Xvfb server, where this test watches the windows and closes the box.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/PrivateX.h"
#include "support/XDisplay.h"

#include <memory>

class TestProgramWithoutSkin : public QObject {
    Q_OBJECT

private slots:
    void exitsWithFailureAndNeverShowsTheWindow() {
#ifndef ZUBRIK_HAVE_X11
        QSKIP("built without Xlib");
#else
        zubrik::test::PrivateX x;
        if (!x.up())
            QSKIP("Xvfb is not installed or did not start");

        // The program's folder without libSkinH.so (the skin file is there).
        const QString stage = QStringLiteral(ZUBRIK_STAGE_DIR);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QFile::copy(stage + "/zubrik", folder.filePath("zubrik")));
        QVERIFY(QDir(folder.path()).mkpath("Skin"));
        QVERIFY(QFile::copy(stage + "/Skin/Skin.she", folder.filePath("Skin/Skin.she")));
        QVERIFY(!QFile::exists(folder.filePath("libSkinH.so")));

        using zubrik::test::DisplayPtr;
        using zubrik::test::requestClose;
        using zubrik::test::TopWindow;
        using zubrik::test::viewableWindows;
        DisplayPtr display(XOpenDisplay(x.display().constData()));
        QVERIFY(display != nullptr);

        QProcess program;
        program.setProcessEnvironment(x.environment());
        program.setProgram(folder.filePath("zubrik"));
        program.start();
        QVERIFY(program.waitForStarted(5000));

        // Polls what is on screen until the program ends (30 s at most).
        const QString boxTitle = QStringLiteral("错误");
        bool sawMainWindow = false;
        QList<Window> closed;
        QElapsedTimer clock;
        clock.start();
        while (program.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
            for (const TopWindow& w : viewableWindows(display.get())) {
                if (w.title == QStringLiteral("Zubrik视频解析"))
                    sawMainWindow = true;
                if (w.title == boxTitle && !closed.contains(w.id)) {
                    closed.append(w.id);
                    requestClose(display.get(), w.id);
                }
            }
            program.waitForFinished(50);
        }
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
        display.reset(); // before the server goes away

        QVERIFY2(!sawMainWindow, "the main window was shown");
        QVERIFY2(closed.size() == 1, "expected exactly one box titled 错误");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() != 0, qPrintable(program.readAllStandardError()));
#endif
    }
};

QTEST_GUILESS_MAIN(TestProgramWithoutSkin)
#include "tst_ProgramWithoutSkin.moc"
