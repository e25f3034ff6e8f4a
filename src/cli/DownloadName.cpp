#include "cli/DownloadName.h"

namespace zubrik::cli {

namespace {
// 255 bytes less ".mp4", " (999)" and the part file's "." and ".XXXXXX.part".
constexpr qsizetype kMostStemBytes = 255 - 4 - 6 - 13;
} // namespace

QString downloadFileName(const QString& contentId) {
    QString stem = contentId;
    for (QChar& c : stem) {
        if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'_';
    }
    if (stem.startsWith(u'.'))
        stem.prepend(u'_');
    while (stem.toUtf8().size() > kMostStemBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1); // never half a character
    }
    return stem + QStringLiteral(".mp4");
}

} // namespace zubrik::cli
