#include "SkinLibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <optional>
#include <utility>

#include <sys/stat.h>

namespace zubrik {

QString SkinLibrary::skinFilePath(const QString& programFolder) {
    return programFolder + QStringLiteral("/Skin/Skin.she");
}

namespace {

bool everyoneMayWrite(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           (status.st_mode & S_IWOTH) != 0;
}

// Where any other user could put code of theirs in the module's place: the
// module's folder or the module, or (when it is a link) the folder and file it
// leads to, if every user may write there. Group-writable is fine, as each
// user has a group of their own.
std::optional<QString> openToEveryone(const QString& modulePath) {
    const QFileInfo module(modulePath);
    QStringList paths{module.absolutePath(), modulePath};
    const QString real = module.canonicalFilePath();
    if (!real.isEmpty() && real != module.absoluteFilePath())
        paths << QFileInfo(real).absolutePath() << real;
    for (const QString& path : paths) {
        if (everyoneMayWrite(path))
            return path;
    }
    return std::nullopt;
}

} // namespace

SkinLibrary::SkinLibrary(QString programFolder) : programFolder_(std::move(programFolder)) {}

Status SkinLibrary::load() {
    if (attach_ != nullptr && attachEx_ != nullptr)
        return success();
    // A path with a slash keeps dlopen from searching anywhere else.
    const QString modulePath = programFolder_ + QLatin1Char('/') + moduleFileName();
    if (std::optional<QString> open = openToEveryone(modulePath))
        return fail(FailureKind::UnsafeLibrary, *open);
    library_.setFileName(modulePath);
    if (!library_.load())
        return fail(FailureKind::LibraryMissing, moduleFileName());
    attach_ = reinterpret_cast<AttachFn>(library_.resolve("SkinH_Attach"));
    attachEx_ = reinterpret_cast<AttachExFn>(library_.resolve("SkinH_AttachEx"));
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
    attach_();
    // Kept alive until the call returns: the module sees NUL-terminated copies.
    const QByteArray path = skinFilePath(programFolder_).toLocal8Bit();
    const QByteArray unused;
    attachEx_(path.constData(), unused.constData());
    return success();
}

} // namespace zubrik
