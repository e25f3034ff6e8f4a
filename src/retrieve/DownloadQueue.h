#pragma once

#include "retrieve/DownloadItem.h"

#include <QString>

#include <vector>

namespace zubrik {

// Which downloads receive now and how many connections each may use, so that
// several downloads are polite to the servers and to the user's line: at
// most `receiving` of them at once, in the order they were started, the rest
// waiting for a place; a host's connections handed out in that order too, at
// most `perDownload` to one and never more than `perHost` in all. So the
// first downloads go at full speed and end first, as a queue does, and a
// later one takes what they leave, above all in their last seconds. No I/O.
class DownloadQueue {
public:
    struct Limits {
        int receiving = 3;
        int perHost = 16;
        int perDownload = 8;
    };

    DownloadQueue() = default;
    explicit DownloadQueue(Limits limits) : limits_(limits) {}

    void add(DownloadId id, QString host);
    // It ended or was stopped: the next one waiting may go.
    void remove(DownloadId id);

    // The downloads that may receive now, in the order they were started.
    std::vector<DownloadId> running() const;
    // 0 for a running download; 1 for the first one waiting, 2 for the next...
    // -1 for one the queue does not hold.
    int place(DownloadId id) const;
    // What a running download has and could use now.
    struct Use {
        DownloadId id = 0;
        int connections = 0; // running now
        int wanted = 0;      // it could keep this many busy
    };
    // The connections a running download may use now: what its host has
    // left once the downloads started before it have what they have or want
    // (at most `perDownload` each) and those started after it what they
    // have; at most `perDownload`, and 0 when nothing is left.
    int allowance(DownloadId id, const std::vector<Use>& uses) const;

private:
    struct Entry {
        DownloadId id;
        QString host;
    };
    Limits limits_{};
    std::vector<Entry> entries_; // in the order they were started
};

} // namespace zubrik
