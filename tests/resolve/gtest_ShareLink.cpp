/*
 * Tests how share-link text becomes an API address in three steps: recogniseService picks a
 * Service by finding a configured host in the text, cutContentId takes the content ID out of the
 * link, and apiAddress builds the request URL with that ID percent-encoded. Each table case runs
 * all three in that order and stops at the first step whose expected result is nullopt. A separate
 * test checks that host strings with a port are used unchanged, both when matching a link and when
 * building an address.
 */
#include "resolve/ApiAddress.h"
#include "resolve/ShareLink.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zubrik;

namespace {

// The first host is the item service's and the second the feed service's, as the port test below
// confirms.
const ServiceHosts kHosts{QStringLiteral("item.example.test"), QStringLiteral("feed.example.test")};

const QString kItemApi =
    QStringLiteral("https://item.example.test/bds/webapi/item/detail/?item_id=");
const QString kFeedApi = QStringLiteral("https://feed.example.test/api/feed/show.json?feed_id=");
// Fixed parameters that follow every feed ID in the expected feed address.
const QString kFeedSuffix =
    QStringLiteral("&client_id=6996738379&version=8.2.0"
                   "&device_id=33b025d6952094-689057fcac12fe-79647a3b-2073600-16c759e429aa2b"
                   "&client_language=zh-Hans");

// A service of nullopt means the text is not recognised; an id of nullopt means it is recognised
// but no ID can be cut.
struct LinkCase {
    const char* name;
    QString link;
    std::optional<Service> service;
    std::optional<QString> id; // nullopt: nothing to cut
    QString address;           // for a cut ID
};

// The ID is concatenated as given, so expected IDs in the table are written already
// percent-encoded.
QString item(const QString& id) {
    return kItemApi + id + QStringLiteral("&source=share");
}
QString feed(const QString& id) {
    return kFeedApi + id + kFeedSuffix;
}

// The 0x1E and 0x1F characters sit after the ID's end at ?app_id, so the cut still yields only the
// digits.
const QString kSample =
    QStringLiteral("https://item.example.test/item/6722937568188438787?app_id=1319") + QChar(0x1E) +
    QStringLiteral("app=super") + QChar(0x1F) +
    QStringLiteral("timestamp=1565336871&user_id=102938475612"
                   "&carrier_region=cn&region=cn&language=zh&utm_source=weixin");

// For item links the table expects the ID to run from the first /item/ to ?app_id, or to the end
// of the text if ?app_id is missing. For feed links a cut at &root_id= is kept only when it is 19
// characters long. Otherwise the cut falls back to &lang=zh without a length check, so
// "123&root_id=9&lang=zh" gives "123&root_id=9". Host matching is case-sensitive and needs no URL
// boundary. Apart from -._~, every ID character is percent-encoded as UTF-8, including %, so %20
// becomes %2520.
const LinkCase kCases[] = {
    {"sample link", kSample, Service::Item, QStringLiteral("6722937568188438787"),
     item(QStringLiteral("6722937568188438787"))},
    {"both hosts: item wins",
     QStringLiteral("https://feed.example.test/s?feed_id=4388235736617455616&root_id=1 "
                    "https://item.example.test/item/42?app_id=1"),
     Service::Item, QStringLiteral("42"), item(QStringLiteral("42"))},
    {"item host in other case",
     QStringLiteral("https://ITEM.example.test/item/1?app_id=1"),
     std::nullopt,
     std::nullopt,
     {}},
    {"feed host in other case",
     QStringLiteral("https://feed.Example.test/s?feed_id=1"),
     std::nullopt,
     std::nullopt,
     {}},
    {"host anywhere", QStringLiteral("look: xitem.example.testx/item/77"), Service::Item,
     QStringLiteral("77"), item(QStringLiteral("77"))},
    {"empty text", QString(), std::nullopt, std::nullopt, {}},
    {"/item/ twice", QStringLiteral("https://item.example.test/item/111/item/222?app_id=1"),
     Service::Item, QStringLiteral("111"), item(QStringLiteral("111"))},
    {"no ?app_id: rest kept", QStringLiteral("https://item.example.test/item/123?lang=zh&x=1"),
     Service::Item, QStringLiteral("123?lang=zh&x=1"),
     item(QStringLiteral("123%3Flang%3Dzh%26x%3D1"))},
    {"?app_id right after /item/", QStringLiteral("https://item.example.test/item/?app_id=1"),
     Service::Item, QString(), item(QString())},
    {"item: no /item/",
     QStringLiteral("https://item.example.test/share/9"),
     Service::Item,
     std::nullopt,
     {}},
    {"item: /item/ at the end",
     QStringLiteral("https://item.example.test/item/"),
     Service::Item,
     std::nullopt,
     {}},
    {"item: /item/ followed by /item/",
     QStringLiteral("https://item.example.test/item//item/5"),
     Service::Item,
     std::nullopt,
     {}},
    {"feed: 19 before &root_id=",
     QStringLiteral("https://feed.example.test/s?feed_id=4388235736617455616&root_id=12&lang=zh"),
     Service::Feed, QStringLiteral("4388235736617455616"),
     feed(QStringLiteral("4388235736617455616"))},
    {"feed: 19 with no delimiter at all",
     QStringLiteral("https://feed.example.test/s?feed_id=abcdefghijklmnopqrs"), Service::Feed,
     QStringLiteral("abcdefghijklmnopqrs"), feed(QStringLiteral("abcdefghijklmnopqrs"))},
    {"feed: no &root_id=, cut again at &lang=zh",
     QStringLiteral("https://feed.example.test/s?feed_id=4388235736617455616&lang=zh&x=1"),
     Service::Feed, QStringLiteral("4388235736617455616"),
     feed(QStringLiteral("4388235736617455616"))},
    {"feed: short first cut, second cut not measured",
     QStringLiteral("https://feed.example.test/s?feed_id=123&root_id=9&lang=zh"), Service::Feed,
     QStringLiteral("123&root_id=9"), feed(QStringLiteral("123%26root_id%3D9"))},
    {"feed: neither delimiter, extra parameters kept in the ID",
     QStringLiteral("https://feed.example.test/s?feed_id=55&from=app&page=2"), Service::Feed,
     QStringLiteral("55&from=app&page=2"), feed(QStringLiteral("55%26from%3Dapp%26page%3D2"))},
    {"feed: feed_id= at the end",
     QStringLiteral("https://feed.example.test/s?feed_id="),
     Service::Feed,
     std::nullopt,
     {}},
    {"feed: no feed_id=",
     QStringLiteral("https://feed.example.test/s?id=5"),
     Service::Feed,
     std::nullopt,
     {}},
    {"ID with characters a URL cannot hold",
     QStringLiteral("https://item.example.test/item/a b") + QChar(0x1E) + QStringLiteral("c") +
         QChar(0x1F) + QStringLiteral("d中😀\"#<>[\\]^`{|}?app_id=1"),
     Service::Item,
     QStringLiteral("a b") + QChar(0x1E) + QStringLiteral("c") + QChar(0x1F) +
         QStringLiteral("d中😀\"#<>[\\]^`{|}"),
     item(
         QStringLiteral("a%20b%1Ec%1Fd%E4%B8%AD%F0%9F%98%80%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"))},
    // The ID is one value: it can neither add a parameter nor repeat one.
    {"ID that carries parameters",
     QStringLiteral("https://item.example.test/item/123&source=x&item_id=999?app_id=1"),
     Service::Item, QStringLiteral("123&source=x&item_id=999"),
     item(QStringLiteral("123%26source%3Dx%26item_id%3D999"))},
    {"ID characters with a meaning in a query",
     QStringLiteral("https://item.example.test/item/1&a=b%20c?d/e:f@g!$'()*+,;-._~"), Service::Item,
     QStringLiteral("1&a=b%20c?d/e:f@g!$'()*+,;-._~"),
     item(QStringLiteral("1%26a%3Db%2520c%3Fd%2Fe%3Af%40g%21%24%27%28%29%2A%2B%2C%3B-._~"))},
};

class ShareLinkTable : public testing::TestWithParam<LinkCase> {};

TEST_P(ShareLinkTable, RecognisesCutsAndAddresses) {
    const LinkCase& c = GetParam();
    const std::optional<Service> service = recogniseService(c.link, kHosts);
    // An ASSERT is used because the later steps need a service that matches the expected one.
    ASSERT_EQ(service, c.service);
    // For unrecognised text the id and address fields are not checked.
    if (!service)
        return;
    const std::optional<QString> id = cutContentId(*service, c.link);
    // Only presence is compared here, because dereferencing c.id is safe only when both optionals
    // hold a value.
    ASSERT_EQ(id.has_value(), c.id.has_value());
    if (!id)
        return;
    // Both sides are compared as std::string so that gtest can print them on failure.
    EXPECT_EQ(id->toStdString(), c.id->toStdString());
    EXPECT_EQ(apiAddress(*service, kHosts, *id).toStdString(), c.address.toStdString());
}

// Each name is made from the case's name plus its index, because gtest names may hold only
// letters, digits and underscores. For example, case 1 "both hosts: item wins" becomes
// "both_hosts__item_wins_1".
INSTANTIATE_TEST_SUITE_P(Links, ShareLinkTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + "_" + std::to_string(info.index);
                         });

// The host of a test server carries a port; it goes into the address as given.
TEST(ApiAddress, UsesTheInjectedHostWithPort) {
    const ServiceHosts local{QStringLiteral("127.0.0.1:8443"), QStringLiteral("127.0.0.1:9443")};
    EXPECT_EQ(apiAddress(Service::Feed, local, QStringLiteral("7")).toStdString(),
              ("https://127.0.0.1:9443/api/feed/show.json?feed_id=7" + kFeedSuffix).toStdString());
    // Matching finds the host together with its port inside the link text.
    EXPECT_EQ(recogniseService(QStringLiteral("https://127.0.0.1:9443/x?feed_id=7"), local),
              Service::Feed);
}

} // namespace
