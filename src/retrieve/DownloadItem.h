#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>

namespace zubrik {

// Which download: given at its start, never given again in the program's run.
using DownloadId = quint64;

// One download not ended yet, as the progress strip's details show it.
struct DownloadItem {
    DownloadId id = 0;
    QString name;              // the file name it was started under
    int queuePlace = 0;        // > 0 while it waits its turn: 1 is next
    std::int64_t received = 0; // bytes of the body so far
    std::int64_t total = -1;   // its announced size; -1 when unknown
    double bytesPerSecond = 0; // recent speed
    int retryAttempt = 0;      // the retry it waits for (1 for the first), if it waits
    int retrySecondsLeft = 0;  // > 0 while it waits before that retry
    bool waitingToRetry() const { return retrySecondsLeft > 0; }
    bool queued() const { return queuePlace > 0; }
};

} // namespace zubrik
