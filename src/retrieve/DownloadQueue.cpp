/*
 * Keeps downloads in start order. The first limits_.receiving entries receive, and the rest are
 * numbered 1, 2 and so on as their place. allowance splits a host's perHost connections among the
 * receiving downloads on that host, capped per download.
 */
#include "DownloadQueue.h"

#include <algorithm>

namespace zubrik {

void DownloadQueue::add(DownloadId id, QString host) {
    entries_.push_back({id, std::move(host)});
}

void DownloadQueue::remove(DownloadId id) {
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

std::vector<DownloadId> DownloadQueue::running() const {
    std::vector<DownloadId> ids;
    for (std::size_t i = 0; i < entries_.size() && i < std::size_t(limits_.receiving); ++i)
        ids.push_back(entries_[i].id);
    return ids;
}

int DownloadQueue::place(DownloadId id) const {
    const auto at =
        std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (at == entries_.end())
        return -1;
    const int index = static_cast<int>(at - entries_.begin());
    // Example: with 3 receiving, index 4 gives place 2.
    return index < limits_.receiving ? 0 : index - limits_.receiving + 1;
}

int DownloadQueue::allowance(DownloadId id, const std::vector<Use>& uses) const {
    if (place(id) != 0)
        return 0;
    const auto at =
        std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    auto use = [&uses](DownloadId which) {
        const auto found =
            std::find_if(uses.begin(), uses.end(), [which](const Use& u) { return u.id == which; });
        // A download with no Use given counts as having and wanting nothing.
        return found == uses.end() ? Use{which, 0, 0} : *found;
    };
    int taken = 0;
    for (const DownloadId other : running()) {
        const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                        [other](const Entry& e) { return e.id == other; });
        // The entries compared are both in the queue: other comes from running(), and id is there
        // because its place is 0.
        if (other == id || entry->host != at->host)
            continue;
        const Use theirs = use(other);
        // Those before it keep room for what they want; those after, only
        // what they have (they give it back as their transfers end).
        taken += entry < at
                     ? std::max(theirs.connections, std::min(theirs.wanted, limits_.perDownload))
                     : theirs.connections;
    }
    // Example: perHost 16 and perDownload 8; an earlier one with 2 connections wanting 8 counts 8,
    // a later one with 3 counts 3, leaving 16 − 11 = 5.
    return std::clamp(limits_.perHost - taken, 0, limits_.perDownload);
}

} // namespace zubrik
