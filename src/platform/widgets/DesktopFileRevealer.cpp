/*
 * Reveals a file on the desktop. When built with Qt D-Bus and a session bus is connected, it asks
 * the file manager to show the file with an asynchronous call, and opens the containing folder
 * only if that call replies with an error. Otherwise it opens the folder at once, first through
 * xdg-open, then through QDesktopServices.
 */
#include "DesktopFileRevealer.h"

#include "XdgOpen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#ifdef ZUBRIK_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace zubrik {

namespace {
// The folder is the absolute parent of the path. `failed` runs here only if QDesktopServices fails
// too; otherwise xdg-open's own watch runs it later if xdg-open ends with a failure.
void openFolderOf(const QString& path, const std::function<void()>& failed) {
    const QString folder = QFileInfo(path).absolutePath();
    if (startXdgOpen(folder, failed))
        return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) && failed)
        failed();
}
} // namespace

void DesktopFileRevealer::reveal(const QString& path, std::function<void()> failed) {
#ifdef ZUBRIK_HAVE_QTDBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()}
             << QString();
        // Asynchronous: a file manager that is slow to start must not freeze
        // the window. Without one, the folder opens instead.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [path, failed](QDBusPendingCallWatcher* done) {
                             if (done->isError())
                                 openFolderOf(path, failed);
                             // The watcher is freed whichever way the call ended.
                             done->deleteLater();
                         });
        return;
    }
#endif
    openFolderOf(path, failed);
}

} // namespace zubrik
