/*
 * Writes a byte count with a decimal unit and a duration as m:ss or h:mm:ss, for both front ends.
 */
#include "texts/FigureText.h"

namespace zubrik {

QString byteText(double bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    int unit = 0;
    // 999,950 bytes would print as "1000.0 kB": such a figure takes the next unit.
    if (bytes >= 1000.0) {
        // 1,500,000 bytes becomes 1500 after one division, which is still at least 999.95, so a
        // second division gives "1.5 MB". The units stop at TB however large the count.
        do {
            bytes /= 1000.0;
            ++unit;
        } while (bytes >= 999.95 && unit < 4);
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(static_cast<qint64>(bytes));
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString durationText(double seconds) {
    // NaN fails seconds >= 0, so it gives empty text, as do negatives and 100 hours or more.
    if (!(seconds >= 0) || seconds >= 100.0 * 3600)
        return {};
    // Rounded to whole seconds, so 59.6 becomes 60 and prints "1:00".
    const auto s = static_cast<qint64>(seconds + 0.5);
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace zubrik
