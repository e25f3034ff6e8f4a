// Any text in the input box: recognition, the ID cut, the API address and
// the whole parse command with a recording request in place of the network.

#include "FuzzSupport.h"

#include "resolve/ApiAddress.h"
#include "app/ParseCommand.h"
#include "resolve/ShareLink.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <optional>

using namespace zubrik;
using namespace zubrik::fuzz;

namespace {

// Fixed hosts for every run; recognition, addresses and the request are all checked against these.
const ServiceHosts kHosts{QStringLiteral("item.video.example"),
                          QStringLiteral("feed.video.example")};
// Every echo reply carries this URL, so a successful parse must show exactly this text.
const QString kVideoUrl = QStringLiteral("https://video.example/play/1.mp4");

// The cut told the plain way: split at every occurrence of `first`, take the
// second piece, split that at `second` and take the first piece.
std::optional<QString> referenceCut(const QString& link, const QString& first,
                                    const QString& second) {
    // KeepEmptyParts keeps piece 1 meaning the text after the first marker, even when the link
    // starts with the marker.
    const QStringList pieces = link.split(first, Qt::KeepEmptyParts, Qt::CaseSensitive);
    // A marker at the end or right before another one gives no ID, e.g. "x/item/" or
    // "/item//item/3".
    if (pieces.size() < 2 || pieces.at(1).isEmpty())
        return std::nullopt;
    // A missing second marker keeps the whole piece: "a/item/12/b" gives "12/b".
    return pieces.at(1).split(second, Qt::KeepEmptyParts, Qt::CaseSensitive).constFirst();
}

std::optional<QString> referenceId(Service service, const QString& link) {
    if (service == Service::Item)
        return referenceCut(link, QStringLiteral("/item/"), QStringLiteral("?app_id"));
    // A feed ID cut at "&root_id=" that is not 19 characters long is cut again at "&lang=zh"; that
    // second cut stands whatever its length.
    std::optional<QString> id =
        referenceCut(link, QStringLiteral("feed_id="), QStringLiteral("&root_id="));
    if (id && id->size() != 19)
        id = referenceCut(link, QStringLiteral("feed_id="), QStringLiteral("&lang=zh"));
    return id;
}

// The characters allowed in the address: ASCII letters and digits, the listed marks and %;
// anything else must have been percent-encoded.
bool urlCharacter(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    return u < 0x80 && QStringView(u"-._~!$&'()*+,;=:@/?%").contains(c);
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host libcurl reads out of `address`, or empty when it refuses it.
QString curlHost(const QString& address) {
    // The handle is freed by CurlUrlDeleter on every return path.
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, address.toUtf8().constData(), 0) != CURLUE_OK)
        return {};
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    const QString text = QString::fromUtf8(host);
    // The host string was allocated by libcurl, so it goes back through curl_free after copying.
    curl_free(host);
    return text;
}

void checkAddress(Service service, const QString& id) {
    const bool item = service == Service::Item;
    const QString& host = item ? kHosts.item : kHosts.feed;
    // The fixed parts the address must start and end with; everything between them is the encoded
    // ID.
    const QString head = QStringLiteral("https://") + host +
                         (item ? QStringLiteral("/bds/webapi/item/detail/?item_id=")
                               : QStringLiteral("/api/feed/show.json?feed_id="));
    const QString tail = item ? QStringLiteral("&source=share")
                              : QStringLiteral("&client_id=6996738379&version=8.2.0"
                                               "&device_id=33b025d6952094-689057fcac12fe-"
                                               "79647a3b-2073600-16c759e429aa2b"
                                               "&client_language=zh-Hans");
    const QString address = apiAddress(service, kHosts, id);
    // The size test keeps head and tail from overlapping; an empty ID gives exactly head followed
    // by tail.
    require(address.startsWith(head) && address.endsWith(tail) &&
                address.size() >= head.size() + tail.size(),
            "address frame", address);
    const QString encoded = address.mid(head.size(), address.size() - head.size() - tail.size());
    require(encoded == encodeForQuery(id), "address holds the encoded ID", address);
    // Checked over the whole address, so host, path and tail must be URL characters too.
    for (const QChar c : address)
        require(urlCharacter(c), "character that cannot stand in a URL", address);
    // The ID stays one value: nothing in it separates or starts parameters.
    for (const QChar c : encoded)
        require(!QStringView(u"&=?#+;").contains(c), "a query delimiter from the ID", address);

    // Percent-decoding gives the ID back, as UTF-8 can carry it (a lone
    // surrogate has no UTF-8 form).
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded.toLatin1()));
    require(decoded == QString::fromUtf8(id.toUtf8()), "percent-decoding round trip", id);
    // StrictMode rejects text that is not well-formed; the host must come out as the service host,
    // so no ID can move it.
    const QUrl url(address, QUrl::StrictMode);
    require(url.isValid() && url.scheme() == QLatin1String("https") && url.host() == host,
            "QUrl reads the address", address);
    // libcurl parses the address on its own; it too must find the service host.
    require(curlHost(address) == host, "libcurl reads the address with the service host", address);
}

// A reply that echoes `id` correctly and carries a URL. Surrogates go in as
// \u escapes so lone ones survive; other non-ASCII stays raw UTF-8.
QString echoReply(Service service, const QString& id) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : id) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
            quoted += c;
        } else if (c.unicode() < 0x20 || c.isSurrogate()) {
            quoted += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        } else {
            quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    const QString url = QLatin1Char('"') + kVideoUrl + QLatin1Char('"');
    // The item reply puts the echo at data.item.item_id_str and the URL in the first url_list
    // entry; the feed reply uses data.feed_id and data.media.url.
    if (service == Service::Item)
        return QStringLiteral(R"({"data":{"item":{"item_id_str":)") + quoted +
               QStringLiteral(R"(,"origin_video_download":{"url_list":[{"url":)") + url +
               QStringLiteral("}]}}}}");
    return QStringLiteral(R"({"data":{"feed_id":)") + quoted +
           QStringLiteral(R"(,"media":{"url":)") + url + QStringLiteral("}}}");
}

// The parse command on `link`, with a request that answers with an echo.
void checkCommand(const QString& link, std::optional<Service> service,
                  const std::optional<QString>& id) {
    RecordingView view;
    view.link = link;
    view.id = QStringLiteral("earlier id");
    RecordingSink sink;
    int requests = 0;
    // The callback replaces the network: it counts calls, checks method, body and address, and
    // answers with a matching echo.
    ParseCommand command(
        view, sink, kHosts, [&](const QString& method, const QString& url, const QString& body) {
            ++requests;
            require(method == QLatin1String("GET") && body.isEmpty(), "GET with an empty body");
            // A request is only allowed once both a service and an ID exist, and its URL must
            // equal the address built from them.
            require(service && id && url == apiAddress(*service, kHosts, *id), "request address",
                    url);
            return echoReply(*service, *id);
        });
    command.run();

    // A link without a recognised service, or one whose ID cannot be cut, must end in the refusal
    // box alone.
    if (!service || !id) {
        require(requests == 0, "no request for a link without an ID");
        require(sink.boxes.size() == 1 &&
                    sink.boxes[0].text == QStringLiteral("请输入正确的需要解析地址") &&
                    sink.boxes[0].title == QStringLiteral("解析地址") &&
                    sink.boxes[0].style == BoxStyle::Plain,
                "refusal box");
        // A refused link leaves the view as it was: caption, earlier id, window title, and no
        // result written.
        require(view.caption == QStringLiteral("解析") && view.id == QStringLiteral("earlier id") &&
                    view.windowCaption == QStringLiteral("Zubrik视频解析") &&
                    view.resultWrites == 0,
                "a refused link changes nothing");
        return;
    }
    const bool item = *service == Service::Item;
    require(requests == 1, "one request");
    require(view.id == *id, "ContentId is the ID as cut", view.id);
    // E.g. an item ID "123" gives "Z解析/item_id：123".
    require(view.windowCaption ==
                (item ? QStringLiteral("Z解析/item_id：") : QStringLiteral("M解析/feed_id：")) +
                    *id,
            "window caption", view.windowCaption);
    require(view.caption == QStringLiteral("解析完成"), "final button caption");
    // With the ID echoed correctly, no box may appear and the result must be exactly the URL from
    // the reply.
    require(sink.boxes.empty() && view.resultWrites == 1 && view.result == kVideoUrl,
            "an echoed ID finds the URL", sink.boxes.empty() ? view.result : sink.boxes[0].text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString link = inputText(data, size);

    const std::optional<Service> service = recogniseService(link, kHosts);
    // The item host is tested first, so a link naming both hosts must be recognised as item.
    if (link.contains(kHosts.item))
        require(service == Service::Item, "item host wins");
    else if (link.contains(kHosts.feed))
        require(service == Service::Feed, "feed host recognised");
    else
        require(!service, "no host, no service");

    // Both cuts are compared on every link against the split-based reference, whichever service
    // the link names.
    for (const Service s : {Service::Item, Service::Feed}) {
        const std::optional<QString> id = cutContentId(s, link);
        const std::optional<QString> expected = referenceId(s, link);
        require(id.has_value() == expected.has_value() && (!id || *id == *expected), "ID cut",
                id.value_or(QStringLiteral("<none>")) + QStringLiteral(" vs ") +
                    expected.value_or(QStringLiteral("<none>")));
        if (id) {
            // An ID is always a substring of the link it was cut from.
            require(link.contains(*id), "the ID is part of the link");
            checkAddress(s, *id);
        }
    }

    // The command gets the ID cut for the recognised service only; a host with no cuttable ID must
    // be refused.
    checkCommand(link, service, service ? cutContentId(*service, link) : std::nullopt);
    return 0;
}
