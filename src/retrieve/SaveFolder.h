#pragma once

#include <QString>
#include <QStringList>

namespace zubrik {

// Where downloads land. The program's own folder while the program can make
// files there (a copy the user unpacked or installed into a folder of their
// own); otherwise, as in every root-owned install, the user's download
// folder, which follows the desktop's setting (XDG_DOWNLOAD_DIR).
class SaveFolder {
public:
    enum class Kind { Program, Downloads };
    // How the program was installed: as one self-contained folder (a copy
    // built, unpacked or installed anywhere), or in the Debian package's
    // layout.
    enum class Layout { SelfContained, Package };
    struct Choice {
        QString path;
        Kind kind = Kind::Program;
    };

    // `downloadFolder` empty: the desktop's download folder, looked up at
    // each choice. `programFolder` empty: none, every file goes to the
    // download folder (a packaged program's folder belongs to the package).
    explicit SaveFolder(QString programFolder, QString downloadFolder = {});

    // Where a program installed in `layout` from `programFolder` saves: that
    // folder, or none in the package's layout, where the folder
    // (/usr/lib/zubrik) is the package manager's and not the user's, so files
    // go to the download folder, also for root, who could write there.
    static SaveFolder ofProgram(Layout layout, const QString& programFolder,
                                QString downloadFolder = {});

    // Asked at each download, so a folder that turns writable or read-only
    // while the program runs is taken as it is now. The download folder is
    // made when it is missing; if that fails, the download says so.
    Choice choose() const;

    // Every folder downloads may land in, where a crash may have left a
    // temporary file.
    QStringList folders() const;

    // The desktop's download folder, e.g. "~/下载" or "~/Downloads".
    static QString desktopDownloadFolder();
    // Whether this process can make a file in `folder` now: its rights as
    // they are (capabilities included), a read-only mount, a missing folder.
    static bool canMakeFilesIn(const QString& folder);

private:
    QString downloadFolder() const;

    QString programFolder_;
    QString downloadFolder_;
};

} // namespace zubrik
