#include "resolve/LinkResolver.h"

#include "resolve/ApiAddress.h"
#include "resolve/ReplyEvaluation.h"

namespace zubrik {

Result<ResolvedLink> recogniseShareLink(const QString& link, const ServiceHosts& hosts) {
    const std::optional<Service> service = recogniseService(link, hosts);
    if (!service)
        return Failure{FailureKind::NotAShareLink, {}};
    std::optional<QString> id = cutContentId(*service, link);
    if (!id)
        return Failure{FailureKind::NotAShareLink, {}, static_cast<long>(*service)};
    return ResolvedLink{*service, std::move(*id), {}};
}

Result<ResolvedLink> resolveShareLink(const QString& link, const ServiceHosts& hosts,
                                      const ApiFetch& fetch) {
    Result<ResolvedLink> target = recogniseShareLink(link, hosts);
    if (!target.ok())
        return target;
    ResolvedLink resolved = target.value();
    const Result<QString> reply =
        fetch(QStringLiteral("GET"), apiAddress(resolved.service, hosts, resolved.contentId),
              QString());
    if (!reply.ok())
        return reply.failure();
    Result<QString> address = evaluateReply(resolved.service, reply.value(), resolved.contentId);
    if (!address.ok())
        return address.failure();
    resolved.videoAddress = address.value();
    return resolved;
}

} // namespace zubrik
