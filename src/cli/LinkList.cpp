/*
 * Splits batch text on '\n', keeping each trimmed line that is neither blank nor starts with '#',
 * in order.
 */
#include "cli/LinkList.h"

namespace zubrik::cli {

QStringList linksOfBatchText(const QString& text) {
    QStringList links;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView link = line.trimmed();
        if (link.isEmpty() || link.startsWith(u'#'))
            continue;
        links << link.toString();
    }
    return links;
}

} // namespace zubrik::cli
