#pragma once

#include "platform/Result.h"
#include "resolve/ServiceHosts.h"
#include "resolve/ShareLink.h"

#include <QString>

#include <functional>

namespace zubrik {

// Sends one API request and gives back the reply body, or why not (an
// ApiRequest, or a stand-in). Arguments: method, URL, body.
using ApiFetch = std::function<Result<QString>(const QString& method, const QString& url,
                                               const QString& body)>;

// One share link, resolved.
struct ResolvedLink {
    Service service = Service::Item;
    QString contentId;    // as cut from the link
    QString videoAddress; // as the service's API reports it
};

// A share link recognised and cut, as the parse button does it: the
// service (the item host first) and its content ID.
Result<ResolvedLink> recogniseShareLink(const QString& link, const ServiceHosts& hosts);

// The API request and the reply's evaluation for a link recognised above.
Result<ResolvedLink> resolveRecognised(ResolvedLink target, const ServiceHosts& hosts,
                                       const ApiFetch& fetch);

// The whole road for one link: recognition, the API request, the reply's
// evaluation. Fails as NotAShareLink, as the request failed (HttpStatus for
// a status other than 200), IdMismatch or NoVideoAddress.
Result<ResolvedLink> resolveShareLink(const QString& link, const ServiceHosts& hosts,
                                      const ApiFetch& fetch);

} // namespace zubrik
