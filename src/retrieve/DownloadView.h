#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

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

// Progress of the running downloads, summed; total is known only when every
// running transfer announced its size. `items` has one entry per download.
struct DownloadProgress {
    int running = 0;
    std::int64_t received = 0;
    std::optional<std::int64_t> total;
    double bytesPerSecond = 0;
    std::vector<DownloadItem> items;
};

// What the download and open commands read and write of the main window.
class DownloadView {
public:
    virtual ~DownloadView() = default;
    virtual QString resultText() const = 0;                      // text of Text2
    virtual void setDownloadCaption(const QString& caption) = 0; // caption of Command3
    // running == 0 hides the progress display.
    virtual void showDownloadProgress(const DownloadProgress& progress) = 0;
    // A download was saved at `path`: shown for a while, a click reveals it.
    virtual void showSavedFile(const QString& path) = 0;
    // The desktop took no address from the open button (no browser): said
    // briefly, in no box.
    virtual void showNoBrowser() = 0;
};

} // namespace zubrik
