/*
 * Decides whether the input box holds a list of share links and, if so, resolves each one in turn.
 * shareLinkList gates run, which returns false at once for anything that is not a list. For each
 * link, the view gets the link's ID and title before the fetch and the growing address list after
 * each success. Failure texts are collected and shown together once the loop ends.
 */
#include "app/ParseListCommand.h"

#include "app/ParseCommand.h"
#include "app/TextLines.h"
#include "texts/ParseFailureText.h"

#include <utility>

namespace zubrik {

std::optional<QStringList> shareLinkList(const QString& text, const ServiceHosts& hosts) {
    const QStringList lines = nonBlankLines(text);
    // One non-blank line, even a valid link with a blank line after it, gives nullopt here.
    if (lines.size() < 2)
        return std::nullopt;
    for (const QString& line : lines) {
        if (!recogniseService(line, hosts))
            return std::nullopt;
    }
    return lines;
}

ParseListCommand::ParseListCommand(ParseView& view, MessageSink& messages, ServiceHosts hosts,
                                   ApiFetch fetch)
    : view_(view), messages_(messages), hosts_(std::move(hosts)), fetch_(std::move(fetch)) {}

bool ParseListCommand::run() {
    const std::optional<QStringList> links = shareLinkList(view_.shareLink(), hosts_);
    if (!links)
        return false;
    const qsizetype count = links->size();
    QStringList addresses;
    QStringList failures;
    for (qsizetype at = 0; at < count; ++at) {
        const QString& link = links->at(at);
        view_.setParseCaption(QStringLiteral("解析 %1/%2").arg(at + 1).arg(count));
        Result<ResolvedLink> resolved = recogniseShareLink(link, hosts_);
        if (resolved.ok()) {
            view_.setContentId(resolved.value().contentId);
            view_.setWindowCaption(
                parseWindowCaption(resolved.value().service, resolved.value().contentId));
            // Reached only for a recognised link; a recognition failure skips the fetch and falls
            // to the failure branch with its own Failure.
            resolved = resolveRecognised(std::move(resolved).value(), hosts_, fetch_);
        }
        if (resolved.ok()) {
            addresses << resolved.value().videoAddress;
            // As they come, so the box shows how far the list got.
            view_.setResultText(addresses.join(QLatin1Char('\n')));
        } else {
            // Each entry is the link, a newline, then the box text, so entries joined by a blank
            // line stay apart.
            failures << link + QLatin1Char('\n') + parseFailureBox(resolved.failure()).text;
        }
    }
    if (!failures.isEmpty())
        messages_.show(QStringLiteral("%1个链接解析失败：\n\n").arg(failures.size()) +
                           failures.join(QStringLiteral("\n\n")),
                       QStringLiteral("解析失败"), BoxStyle::Plain);
    view_.setParseCaption(QStringLiteral("解析完成"));
    return true;
}

} // namespace zubrik
