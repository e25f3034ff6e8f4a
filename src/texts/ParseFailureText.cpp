/*
 * Picks the text, title and style of the box the parse button shows for a failure. Kinds without a
 * box of their own show the request failure's words after a fixed prefix, in an information box.
 */
#include "texts/ParseFailureText.h"

#include "resolve/ShareLink.h"
#include "texts/RequestFailureText.h"

namespace zubrik {

ParseFailureBox parseFailureBox(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::NotAShareLink:
        return {QStringLiteral("请输入正确的需要解析地址"), QStringLiteral("解析地址"),
                BoxStyle::Plain};
    case FailureKind::IdMismatch:
        // For IdMismatch, failure.code carries the Service the ID came from. Feed gets the feed_id
        // wording; every other value gets the item wording.
        return {failure.code == static_cast<long>(Service::Feed)
                    ? QStringLiteral("feed_id内容与获取的内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin")
                    : QStringLiteral("item_id_str内容与item_id内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin"),
                QStringLiteral("错误"), BoxStyle::Plain};
    case FailureKind::NoVideoAddress:
        return {QStringLiteral("出错，未获取到解析的URL地址！"), QStringLiteral("Error"),
                BoxStyle::Plain};
    case FailureKind::HttpStatus:
        // failure.code is the HTTP status here, printed as a plain number.
        return {QStringLiteral("Http错误代码:") + QString::number(failure.code),
                QStringLiteral("提示"), BoxStyle::Information};
    default:
        return {QStringLiteral("错误原因:") + requestFailureText(failure), QStringLiteral("提示"),
                BoxStyle::Information};
    }
}

} // namespace zubrik
