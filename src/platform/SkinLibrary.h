#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QLibrary>
#include <QString>

namespace zubrik {

// The skin module beside the program: a shared library with the C entries
// SkinH_Attach() and SkinH_AttachEx(skinPath, unused). It is loaded from the
// program's folder on the first call of attach(), not when the program starts.
class SkinLibrary {
public:
    // File name of the module inside the program's folder.
    static QString moduleFileName() { return QStringLiteral("libSkinH.so"); }

    // The skin file's path: `programFolder` immediately followed by
    // "/Skin/Skin.she", joined as they are (a folder "/" gives "//Skin/Skin.she").
    static QString skinFilePath(const QString& programFolder);

    explicit SkinLibrary(QString programFolder);

    // Loads the module (first call only), then calls SkinH_Attach() and
    // SkinH_AttachEx(skin file path, "") with NUL-terminated local 8-bit
    // strings. Their results are ignored: a missing or unreadable skin file
    // is the module's business. Fails when the module cannot be loaded
    // (LibraryMissing, the module's file name), lacks either entry
    // (EntryMissing, the entry's name), or when trust() fails: it is then
    // not loaded.
    Status attach();

    // Whether only root and the user can change the module: its folder, the
    // module, and every link on the way to it (see checkLibraryWay()). Fails
    // as UnsafeLibrary naming the first path others could change. Needs no
    // QCoreApplication, so the program asks before anything else runs.
    Status trust() const;

private:
    using AttachFn = int (*)();
    using AttachExFn = int (*)(const char*, const char*);

    Status load();

    QString programFolder_;
    QLibrary library_;
    AttachFn attach_ = nullptr;
    AttachExFn attachEx_ = nullptr;
};

} // namespace zubrik
