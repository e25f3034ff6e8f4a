#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace zubrik {

QString programFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    if (error || !program.has_parent_path())
        return {};
    return QFile::decodeName(QByteArray::fromStdString(program.parent_path().string()));
}

void keepQtPluginsOutOf(const QString& folder) {
    const QString own = QDir(folder).canonicalPath();
    if (own.isEmpty())
        return;
    // Qt adds the program's folder when the application object is made and
    // then replays what was removed before. So the folder is made one of the
    // paths first (through QT_PLUGIN_PATH, for this one reading) and removed.
    const char* const variable = "QT_PLUGIN_PATH";
    const bool wasSet = qEnvironmentVariableIsSet(variable);
    const QByteArray userPaths = qgetenv(variable);
    qputenv(variable,
            (userPaths.isEmpty() ? QByteArray() : userPaths + ':') + QFile::encodeName(own));
    QStringList paths = QCoreApplication::libraryPaths();
    if (wasSet)
        qputenv(variable, userPaths);
    else
        qunsetenv(variable);
    paths.removeAll(own);
    QCoreApplication::setLibraryPaths(paths);
}

} // namespace zubrik
