/*
 * Loads the skin module from the program's folder, but only after trust() accepts the way to it,
 * then resolves its two entries and calls them in order to apply the skin file. Once both entries
 * are set, a later attach() skips loading and goes straight to the calls.
 */
#include "SkinLibrary.h"

#include "platform/PathTrust.h"

#include <QFile>

#include <utility>

#include <unistd.h>

namespace zubrik {

// "/opt/app" gives "/opt/app/Skin/Skin.she"; no slash is trimmed.
QString SkinLibrary::skinFilePath(const QString& programFolder) {
    return programFolder + QStringLiteral("/Skin/Skin.she");
}

SkinLibrary::SkinLibrary(QString programFolder) : programFolder_(std::move(programFolder)) {}

Status SkinLibrary::trust() const {
    return checkLibraryWay(QFile::encodeName(programFolder_), QFile::encodeName(moduleFileName()),
                           ::geteuid(), SystemGroupBook());
}

Status SkinLibrary::load() {
    if (attach_ != nullptr && attachEx_ != nullptr)
        return success();
    // A path with a slash keeps dlopen from searching anywhere else.
    const QString modulePath = programFolder_ + QLatin1Char('/') + moduleFileName();
    // Checked before every load attempt, so a module that others could change is never loaded; the
    // check's failure is returned as it came.
    if (Status trusted = trust(); !trusted)
        return trusted;
    library_.setFileName(modulePath);
    if (!library_.load())
        return fail(FailureKind::LibraryMissing, moduleFileName());
    attach_ = reinterpret_cast<AttachFn>(library_.resolve("SkinH_Attach"));
    attachEx_ = reinterpret_cast<AttachExFn>(library_.resolve("SkinH_AttachEx"));
    // If either entry is missing, both pointers are cleared, so the next load() tries again rather
    // than counting a half-resolved module as loaded.
    for (const auto& [entry, name] : {std::pair{attach_ != nullptr, "SkinH_Attach"},
                                      std::pair{attachEx_ != nullptr, "SkinH_AttachEx"}}) {
        if (!entry) {
            attach_ = nullptr;
            attachEx_ = nullptr;
            return fail(FailureKind::EntryMissing, QLatin1String(name));
        }
    }
    return success();
}

Status SkinLibrary::attach() {
    if (Status loaded = load(); !loaded)
        return loaded;
    // SkinH_Attach() runs before SkinH_AttachEx(), and neither result is checked.
    attach_();
    // Kept alive until the call returns: the module sees NUL-terminated copies.
    const QByteArray path = skinFilePath(programFolder_).toLocal8Bit();
    // The empty array's constData() gives an empty NUL-terminated string, so the second argument
    // is "".
    const QByteArray unused;
    attachEx_(path.constData(), unused.constData());
    return success();
}

} // namespace zubrik
