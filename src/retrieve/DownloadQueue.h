#pragma once

#include "retrieve/DownloadView.h"

#include <QString>

#include <vector>

namespace zubrik {

// Which downloads receive now and how many connections each may use, so that
// several downloads are polite to the servers and to the user's line: at
// most `receiving` of them at once, in the order they were started, the rest
// waiting for a place; a host's connections shared evenly among its running
// downloads, never more than `perHost` in all nor `perDownload` for one.
// No I/O.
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
    // The connections a running download may use now; 0 for one waiting.
    int allowance(DownloadId id) const;

private:
    struct Entry {
        DownloadId id;
        QString host;
    };
    Limits limits_{};
    std::vector<Entry> entries_; // in the order they were started
};

} // namespace zubrik
