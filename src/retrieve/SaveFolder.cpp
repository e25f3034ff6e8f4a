#include "SaveFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace zubrik {

SaveFolder::SaveFolder(QString programFolder, QString downloadFolder)
    : programFolder_(std::move(programFolder)), downloadFolder_(std::move(downloadFolder)) {}

SaveFolder SaveFolder::ofProgram(Layout layout, const QString& programFolder,
                                 QString downloadFolder) {
    return SaveFolder(layout == Layout::Package ? QString() : programFolder,
                      std::move(downloadFolder));
}

SaveFolder::Choice SaveFolder::choose() const {
    if (!programFolder_.isEmpty() && canMakeFilesIn(programFolder_))
        return {programFolder_, Kind::Program};
    const QString downloads = downloadFolder();
    QDir().mkpath(downloads);
    return {downloads, Kind::Downloads};
}

QStringList SaveFolder::folders() const {
    if (programFolder_.isEmpty())
        return {downloadFolder()};
    return {programFolder_, downloadFolder()};
}

QString SaveFolder::desktopDownloadFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

bool SaveFolder::canMakeFilesIn(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    // A nameless file leaves nothing behind, not even after a crash, and
    // asks exactly what making the download's file will ask.
    const int fd = ::open(path.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // File systems without nameless files: the rights alone, as this
    // process holds them (not those of the real user, as access() would).
    if (errno == EOPNOTSUPP || errno == EISDIR)
        return ::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0;
    return false;
}

QString SaveFolder::downloadFolder() const {
    return downloadFolder_.isEmpty() ? desktopDownloadFolder() : downloadFolder_;
}

} // namespace zubrik
