/*
 * Builds one terminal line per download and cuts text to a column budget. A line is the name
 * followed by the queue place, or by a share or byte count and then either a retry notice or the
 * speed and time left.
 */
#include "cli/ProgressLines.h"

#include "texts/FigureText.h"

#include <algorithm>
#include <cstdint>

namespace zubrik::cli {

namespace {

QString lineOf(const DownloadItem& item) {
    QStringList parts{item.name};
    if (item.queued()) {
        parts << QStringLiteral("排队中（第 %1 位）").arg(item.queuePlace);
        return parts.join(QStringLiteral("  "));
    }
    // Without a known total, the received bytes stand in for a share, and the clamp keeps the
    // share within 0 to 100.
    const bool sized = item.total > 0;
    if (sized) {
        const double share =
            100.0 * static_cast<double>(item.received) / static_cast<double>(item.total);
        parts << QStringLiteral("%1%").arg(static_cast<int>(std::clamp(share, 0.0, 100.0)));
    } else {
        parts << byteText(static_cast<double>(item.received));
    }
    if (item.waitingToRetry()) {
        parts << QStringLiteral("%1 秒后第 %2 次重试").arg(item.retrySecondsLeft).arg(item.retryAttempt);
        return parts.join(QStringLiteral("  "));
    }
    const double speed = std::max(0.0, item.bytesPerSecond);
    parts << byteText(speed) + QStringLiteral("/s");
    // Time left needs bytes still to come and a positive speed: 3 MB left at 1.5 MB/s gives 2
    // seconds.
    if (sized && item.total > item.received && speed > 0) {
        const QString left = durationText(static_cast<double>(item.total - item.received) / speed);
        if (!left.isEmpty())
            parts << QStringLiteral("剩余 ") + left;
    }
    return parts.join(QStringLiteral("  "));
}

// Code points that count as two terminal columns; all others count as one.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

} // namespace

QStringList progressLines(const std::vector<DownloadItem>& items) {
    QStringList lines;
    for (const DownloadItem& item : items)
        lines << lineOf(item);
    return lines;
}

QString summaryLine(int saved, int failed) {
    return QStringLiteral("完成：已保存 %1 个，失败 %2 个").arg(saved).arg(failed);
}

QString fitColumns(const QString& text, int columns) {
    QString fitted;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int width = isWide(c) ? 2 : 1;
        // Stops at the first character that would overflow, so with 5 columns "ab中文" keeps "ab中"
        // (1+1+2=4, and the next would make 6).
        if (used + width > columns)
            break;
        used += width;
        fitted += QString::fromUcs4(&c, 1);
    }
    return fitted;
}

} // namespace zubrik::cli
