/*
 * Recognises and cuts share links using plain case-sensitive substring search, with no URL
 * parsing. recogniseService only looks for a host; cutContentId then cuts the ID between fixed
 * markers through cutBetween.
 */
#include "resolve/ShareLink.h"

namespace zubrik {

std::optional<Service> recogniseService(const QString& link, const ServiceHosts& hosts) {
    // The item host is tested first, so a link containing both hosts counts as an item.
    if (link.contains(hosts.item, Qt::CaseSensitive))
        return Service::Item;
    if (link.contains(hosts.feed, Qt::CaseSensitive))
        return Service::Feed;
    return std::nullopt;
}

std::optional<QString> cutBetween(const QString& link, const QString& first,
                                  const QString& second) {
    const qsizetype start = link.indexOf(first, 0, Qt::CaseSensitive);
    if (start < 0)
        return std::nullopt;
    const qsizetype from = start + first.size();
    const qsizetype next = link.indexOf(first, from, Qt::CaseSensitive);
    // Example: for "a/item/123?app_id=9" with first "/item/", start is 1 and from is 7. There is
    // no next occurrence, so the piece is "123?app_id=9", stop is 3, and the result is "123".
    const QStringView piece = QStringView(link).mid(from, (next < 0 ? link.size() : next) - from);
    if (piece.isEmpty())
        return std::nullopt;
    const qsizetype stop = piece.indexOf(second, 0, Qt::CaseSensitive);
    return (stop < 0 ? piece : piece.left(stop)).toString();
}

std::optional<QString> cutContentId(Service service, const QString& link) {
    if (service == Service::Item)
        return cutBetween(link, QStringLiteral("/item/"), QStringLiteral("?app_id"));
    const QString first = QStringLiteral("feed_id=");
    std::optional<QString> id = cutBetween(link, first, QStringLiteral("&root_id="));
    // Any length other than 19 triggers the second cut. This includes the case where "&root_id="
    // is absent and the first cut returned the whole rest of the link.
    if (id && id->size() != 19)
        id = cutBetween(link, first, QStringLiteral("&lang=zh"));
    return id;
}

} // namespace zubrik
