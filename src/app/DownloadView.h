#pragma once

#include "retrieve/DownloadItem.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

namespace zubrik {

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
