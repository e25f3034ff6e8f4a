#pragma once

#include "resolve/ServiceHosts.h"

#include <QString>

#include <optional>

namespace zubrik {

enum class Service { Item, Feed };

// The service a share link belongs to: the item host anywhere in the text
// (case-sensitive) wins, then the feed host; nullopt when neither occurs.
std::optional<Service> recogniseService(const QString& link, const ServiceHosts& hosts);

// The text between the first and the second occurrence of `first` (or the
// end), cut before the first occurrence of `second` in it. nullopt when
// `first` is absent or directly followed by its next occurrence or the end:
// there is then no piece to cut.
std::optional<QString> cutBetween(const QString& link, const QString& first, const QString& second);

// The content ID of a link of `service`, unchanged as cut. A feed ID cut
// before "&root_id=" must be 19 UTF-16 code units long; otherwise it is cut
// again before "&lang=zh", whatever that gives.
std::optional<QString> cutContentId(Service service, const QString& link);

} // namespace zubrik
