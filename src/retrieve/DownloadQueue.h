#pragma once

#include "retrieve/DownloadView.h"

#include <QString>

#include <vector>

namespace zubrik {

// Which downloads receive now and how many connections each may use, so that
// several downloads are polite to the servers and to the user's line: at
// most `receiving` of them at once, in the order they were started, the rest
// waiting for a place; a host's connections shared among its running
// downloads, never more than `perHost` in all nor `perDownload` for one.
// Each has a fair share (an even split, the earlier ones taking what does
// not divide), and may use what the others leave unused (a download near
// its end needs fewer), giving it back as its connections end. No I/O.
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
    // A running download's fair share of its host's connections; 0 for one
    // waiting.
    int fairShare(DownloadId id) const;
    // What a running download has and could use now.
    struct Use {
        DownloadId id = 0;
        int connections = 0; // running now
        int wanted = 0;      // it could keep this many busy
    };
    // The connections a running download may use now: its fair share, or
    // more while the others want less than theirs (one near its end, say),
    // never so much that the host's total could pass `perHost` (0 when the
    // others hold it all). A download keeps room for what it has and for as
    // much of its fair share as it wants.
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
