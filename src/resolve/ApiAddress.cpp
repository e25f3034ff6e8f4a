/*
 * Builds API request addresses. It percent-encodes a content ID for use as a single query value.
 * It then splices that value into an item or a feed address on the host given for that service,
 * followed by that service's fixed parameters.
 */
#include "resolve/ApiAddress.h"

#include <QByteArray>

namespace zubrik {
namespace {

// RFC 3986 unreserved characters: the only ones that mean the same to every
// server wherever they stand in a query value.
bool unreserved(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

} // namespace

QString encodeForQuery(const QString& id) {
    QString out;
    out.reserve(id.size());
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Walks the string one UTF-16 unit at a time. Unreserved ASCII is copied as is; anything else
    // becomes its UTF-8 bytes, each written as %XX in uppercase hex. For example, a space gives
    // %20 and é (U+00E9) gives %C3%A9.
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t c = id.at(i).unicode();
        if (unreserved(c)) {
            out.append(QChar(c));
            continue;
        }
        // Keep a surrogate pair together so it encodes as one code point.
        const qsizetype n =
            (QChar::isHighSurrogate(c) && i + 1 < id.size() && id.at(i + 1).isLowSurrogate()) ? 2
                                                                                              : 1;
        const QByteArray bytes = QStringView(id).mid(i, n).toUtf8();
        for (const char byte : bytes) {
            const auto b = static_cast<unsigned char>(byte);
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(kHex[b >> 4]));
            out.append(QLatin1Char(kHex[b & 0xF]));
        }
        // Skips the low surrogate that was already encoded together with its high surrogate. When
        // n is 1, the loop's own ++i moves on.
        i += n - 1;
    }
    return out;
}

QString apiAddress(Service service, const ServiceHosts& hosts, const QString& id) {
    const QString encoded = encodeForQuery(id);
    // Any service other than Item gets the feed address.
    if (service == Service::Item)
        return QStringLiteral("https://") + hosts.item +
               QStringLiteral("/bds/webapi/item/detail/?item_id=") + encoded +
               QStringLiteral("&source=share");
    return QStringLiteral("https://") + hosts.feed +
           QStringLiteral("/api/feed/show.json?feed_id=") + encoded +
           QStringLiteral("&client_id=6996738379&version=8.2.0"
                          "&device_id=33b025d6952094-689057fcac12fe-79647a3b-2073600-16c759e429aa2b"
                          "&client_language=zh-Hans");
}

} // namespace zubrik
