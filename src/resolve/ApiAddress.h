#pragma once

#include "resolve/ServiceHosts.h"
#include "resolve/ShareLink.h"

#include <QString>

namespace zubrik {

// `id` as one query value: every character but the unreserved ones (letters,
// digits, - . _ ~) is percent-encoded as UTF-8, so '&', '=', '%' or '#' in an
// ID cannot add or change parameters of the request. A numeric ID stays as it
// is.
QString encodeForQuery(const QString& id);

// The service's API address for a content ID:
//   item: https://<item host>/bds/webapi/item/detail/?item_id=<id>&source=share
//   feed: https://<feed host>/api/feed/show.json?feed_id=<id><fixed parameters>
QString apiAddress(Service service, const ServiceHosts& hosts, const QString& id);

} // namespace zubrik
