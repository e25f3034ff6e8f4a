/*
 * Runs an Xvfb server on a free display and writes a leak-checker suppression file into a scratch
 * folder. It then hands out a process environment that points Qt programs at that display.
 * runInChildOnPrivateX starts this same test program again with that environment plus a marker
 * variable. inPrivateXChild lets the rerun test see that it is the child.
 */
#include "support/PrivateX.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace zubrik::test {

namespace {

// Only whether this is set matters to inPrivateXChild, not its value.
const char* const kChildVariable = "ZUBRIK_TEST_PRIVATE_X_CHILD";

} // namespace

PrivateX::PrivateX() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return;
    // Xvfb picks a free display and writes its number to stdout.
    server_.start(xvfb, {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    if (!server_.waitForStarted(5000))
        return;
    // Read until a whole line arrives, for at most 15 s or until Xvfb exits; "99\n" becomes ":99".
    // With no newline, display_ stays empty and up() reports false.
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!number.contains('\n') && clock.elapsed() < 15000 &&
           server_.state() == QProcess::Running) {
        server_.waitForReadyRead(500);
        number += server_.readAllStandardOutput();
    }
    if (number.contains('\n'))
        display_ = ":" + number.trimmed();

    // Under the leak checker: the D-Bus library the X platform plugin loads
    // keeps a buffer to the end, which is not the program's to free. Readable
    // by a program a test runs as another user.
    QFile suppressions(scratch_.filePath(QStringLiteral("lsan.supp")));
    if (scratch_.isValid() && suppressions.open(QIODevice::WriteOnly)) {
        suppressions.write("leak:libdbus-1.so\n");
        suppressions.close();
        // Owner read/write and others read; the folder also gets search bits so another user can
        // reach the file.
        const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther;
        suppressions.setPermissions(readable);
        QFile::setPermissions(scratch_.path(), readable | QFile::ExeOwner | QFile::ExeOther);
    }
}

PrivateX::~PrivateX() {
    if (server_.state() != QProcess::NotRunning) {
        server_.terminate();
        // The server gets 5 s to end after a polite terminate before it is killed.
        if (!server_.waitForFinished(5000))
            kill();
    }
}

QProcessEnvironment PrivateX::environment(QProcessEnvironment env) const {
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("XAUTHORITY"));
    const QString suppressions = scratch_.filePath(QStringLiteral("lsan.supp"));
    if (QFile::exists(suppressions)) {
        // An existing value is kept and the new option is appended after ':', e.g.
        // "detect_leaks=1" becomes "detect_leaks=1:suppressions=…/lsan.supp".
        const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   (lsan.isEmpty() ? QString() : lsan + QLatin1Char(':')) +
                       QStringLiteral("suppressions=") + suppressions);
    }
    return env;
}

void PrivateX::kill() {
    server_.kill();
    server_.waitForFinished(5000);
}

bool inPrivateXChild() {
    return qEnvironmentVariableIsSet(kChildVariable);
}

void runInChildOnPrivateX(const std::function<void(const QByteArray&)>& check) {
    PrivateX x;
    if (!x.up())
        QSKIP("Xvfb is not installed or did not start");
    QProcessEnvironment env = x.environment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));

    // The "function:tag" argument makes QTest run just this function and data row in the child.
    QString which = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* row = QTest::currentDataTag())
        which += QLatin1Char(':') + QString::fromUtf8(row);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {which});
    // After 60 s the child is killed; its output is still gathered for the failure message.
    const bool finished = child.waitForFinished(60000);
    if (!finished)
        child.kill();
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    QVERIFY2(finished, output.constData());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    // This is reached only when both checks passed, since QVERIFY2 returns on failure.
    if (check)
        check(output);
}

} // namespace zubrik::test
