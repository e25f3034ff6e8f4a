// The desktop's opener and file revealer against a stand-in xdg-open on
// PATH that records what it was given and ends with a chosen status, as the
// real one does when no program takes the address (3) or it fails (4).
#include "platform/widgets/DesktopFileRevealer.h"
#include "platform/widgets/DesktopUrlOpener.h"
#include "support/EnvironmentVariable.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using zubrik::test::EnvironmentVariable;

class TestDesktopOpeners : public QObject {
    Q_OBJECT

    QTemporaryDir bin;
    std::optional<EnvironmentVariable> path;
    std::optional<EnvironmentVariable> bus;

    void exitWith(int status) {
        QFile script(bin.filePath("xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nexit %2\n")
                         .arg(bin.filePath("given"))
                         .arg(status)
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile::remove(bin.filePath("given"));
    }
    QString given() const {
        QFile file(bin.filePath("given"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                              : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(bin.isValid());
        path.emplace("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
        // No session bus: the revealer goes straight to opening the folder.
        bus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }

    void takenOrNot_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("told");
        QTest::newRow("a program took it") << 0 << false;
        QTest::newRow("no program for it") << 3 << true;
        QTest::newRow("the program failed") << 4 << true;
    }

    // The browser: open() is true once xdg-open runs; that no browser took
    // the address comes later, through the callback.
    void takenOrNot() {
        QFETCH(int, status);
        QFETCH(bool, told);
        exitWith(status);
        int failures = 0;
        zubrik::DesktopUrlOpener opener([&] { ++failures; });
        QVERIFY(opener.open(QUrl(QStringLiteral("https://cdn.example.com/v.mp4?a=1&b=%E4"))));
        QTRY_COMPARE(given(), QStringLiteral("https://cdn.example.com/v.mp4?a=1&b=%E4"));
        QTRY_COMPARE(failures, told ? 1 : 0);
        QTest::qWait(100);
        QCOMPARE(failures, told ? 1 : 0);
    }

    // The file manager: without one on the bus the folder goes to xdg-open,
    // and a desktop with no program for folders is told.
    void revealOpensTheFolder() {
        QFETCH(int, status);
        QFETCH(bool, told);
        exitWith(status);
        int failures = 0;
        zubrik::DesktopFileRevealer revealer;
        revealer.reveal(QStringLiteral("/home/u/下载/21_05_07.mp4"), [&] { ++failures; });
        QTRY_COMPARE(given(), QStringLiteral("/home/u/下载"));
        QTRY_COMPARE(failures, told ? 1 : 0);
        QTest::qWait(100);
        QCOMPARE(failures, told ? 1 : 0);
    }
    void revealOpensTheFolder_data() { takenOrNot_data(); }
};

QTEST_MAIN(TestDesktopOpeners)
#include "tst_DesktopOpeners.moc"
