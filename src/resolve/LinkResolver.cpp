/*
 * Turns a share link into a video address in two stages. recogniseShareLink works offline: it
 * identifies the service from the link's host and cuts out the content id. resolveRecognised
 * fetches the service's API address for that id and evaluates the reply to get the video address.
 * resolveShareLink runs both stages and returns the first failure unchanged.
 */
#include "resolve/LinkResolver.h"

#include "resolve/ApiAddress.h"
#include "resolve/ReplyEvaluation.h"

namespace zubrik {

Result<ResolvedLink> recogniseShareLink(const QString& link, const ServiceHosts& hosts) {
    const std::optional<Service> service = recogniseService(link, hosts);
    if (!service)
        return Failure{FailureKind::NotAShareLink, {}};
    std::optional<QString> id = cutContentId(*service, link);
    // The service is known at this point, so the failure carries it as a number.
    if (!id)
        return Failure{FailureKind::NotAShareLink, {}, static_cast<long>(*service)};
    // The video address stays empty until resolveRecognised fills it in.
    return ResolvedLink{*service, std::move(*id), {}};
}

Result<ResolvedLink> resolveRecognised(ResolvedLink target, const ServiceHosts& hosts,
                                       const ApiFetch& fetch) {
    const Result<QString> reply =
        fetch(QStringLiteral("GET"), apiAddress(target.service, hosts, target.contentId),
              QString());
    // A fetch failure is returned as it is, before any reply evaluation.
    if (!reply.ok())
        return reply.failure();
    Result<QString> address = evaluateReply(target.service, reply.value(), target.contentId);
    if (!address.ok())
        return address.failure();
    target.videoAddress = std::move(address).value();
    return target;
}

Result<ResolvedLink> resolveShareLink(const QString& link, const ServiceHosts& hosts,
                                      const ApiFetch& fetch) {
    Result<ResolvedLink> target = recogniseShareLink(link, hosts);
    if (!target.ok())
        return target;
    return resolveRecognised(std::move(target).value(), hosts, fetch);
}

} // namespace zubrik
