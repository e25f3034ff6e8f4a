#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace zubrik {

// Progress of the running downloads, summed; total is known only when every
// running transfer announced its size.
struct DownloadProgress {
    int running = 0;
    std::int64_t received = 0;
    std::optional<std::int64_t> total;
    double bytesPerSecond = 0;
};

// What the download and open commands read and write of the main window.
class DownloadView {
public:
    virtual ~DownloadView() = default;
    virtual QString resultText() const = 0;                      // text of Text2
    virtual void setDownloadCaption(const QString& caption) = 0; // caption of Command3
    // running == 0 hides the progress display.
    virtual void showDownloadProgress(const DownloadProgress& progress) = 0;
};

} // namespace zubrik
