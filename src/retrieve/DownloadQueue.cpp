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
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const Entry& e) { return e.id == id; });
    if (at == entries_.end())
        return -1;
    const int index = static_cast<int>(at - entries_.begin());
    return index < limits_.receiving ? 0 : index - limits_.receiving + 1;
}

int DownloadQueue::fairShare(DownloadId id) const {
    if (place(id) != 0)
        return 0;
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const Entry& e) { return e.id == id; });
    int sameHost = 0;
    int before = 0; // of them, started before this one
    for (const DownloadId other : running()) {
        const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                        [other](const Entry& e) { return e.id == other; });
        if (entry->host != at->host)
            continue;
        before += entry < at ? 1 : 0;
        ++sameHost;
    }
    const int share = limits_.perHost / sameHost + (before < limits_.perHost % sameHost ? 1 : 0);
    return std::clamp(share, 1, limits_.perDownload);
}

int DownloadQueue::allowance(DownloadId id, const std::vector<Use>& uses) const {
    if (place(id) != 0)
        return 0;
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const Entry& e) { return e.id == id; });
    auto use = [&uses](DownloadId which) {
        const auto found = std::find_if(uses.begin(), uses.end(),
                                        [which](const Use& u) { return u.id == which; });
        return found == uses.end() ? Use{which, 0, 0} : *found;
    };
    // What the other running downloads of the host hold or may claim back.
    int others = 0;
    for (const DownloadId other : running()) {
        const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                        [other](const Entry& e) { return e.id == other; });
        if (other != id && entry->host == at->host) {
            const Use theirs = use(other);
            others += std::max(theirs.connections, std::min(theirs.wanted, fairShare(other)));
        }
    }
    return std::clamp(limits_.perHost - others, 0, limits_.perDownload);
}

} // namespace zubrik
