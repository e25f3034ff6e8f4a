#pragma once

#include "resolve/ServiceHosts.h"
#include "resolve/ShareLink.h"

#include <QString>

namespace zubrik {

// `id` ready to stand in a URL query: characters a query cannot hold
// (controls, space, non-ASCII, and " # < > [ \ ] ^ ` { | }) are
// percent-encoded as UTF-8; everything else, '&', '=', '%', '?' and '/'
// included, stays as it is so parameters carried in the ID still arrive.
QString encodeForQuery(const QString& id);

// The service's API address for a content ID:
//   item: https://<item host>/bds/webapi/item/detail/?item_id=<id>&source=share
//   feed: https://<feed host>/api/feed/show.json?feed_id=<id><fixed parameters>
QString apiAddress(Service service, const ServiceHosts& hosts, const QString& id);

} // namespace zubrik
