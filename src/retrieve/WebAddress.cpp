#include "WebAddress.h"

#include <QRegularExpression>

#include <algorithm>

namespace zubrik {

namespace {
bool holdsControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}
} // namespace

std::optional<QUrl> webAddressFrom(const QString& text) {
    const QString address = text.trimmed();
    // libcurl would stop at a NUL and the desktop would get it percent-encoded:
    // the two buttons would reach different addresses.
    if (holdsControlCharacter(address))
        return std::nullopt;
    // A dotted host name, an optional port, then a path, query or fragment.
    static const QRegularExpression bareHost(
        QStringLiteral(R"(^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+(:\d{1,5})?([/?#].*)?$)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression webScheme(QStringLiteral("^https?://"),
                                              QRegularExpression::CaseInsensitiveOption);
    QUrl url;
    if (webScheme.match(address).hasMatch())
        url = QUrl(address, QUrl::TolerantMode);
    else if (bareHost.match(address).hasMatch())
        url = QUrl(QStringLiteral("http://") + address, QUrl::TolerantMode);
    else
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace zubrik
