#include "WebAddress.h"

#include <QRegularExpression>

namespace zubrik {

std::optional<QUrl> webAddressFrom(const QString& text) {
    const QString address = text.trimmed();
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
