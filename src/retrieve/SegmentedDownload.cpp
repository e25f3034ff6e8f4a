/*
 * Runs one download to its end on the calling thread. A DownloadDriver schedules its transfers on
 * this object's own CurlMultiRun, and run() loops on that handle. Each pass waits until the
 * driver's next wake and hands every ended transfer to the driver before its tick. The loop ends
 * when the driver reports an outcome, when the cancel token fires, or when nothing is running or
 * scheduled.
 */
#include "SegmentedDownload.h"

#include "platform/net/CurlMultiRun.h"
#include "retrieve/DownloadDriver.h"

#include <algorithm>
#include <utility>

namespace zubrik {

SegmentedDownload::SegmentedDownload(QString address, QString path, DownloadOptions options)
    : address_(std::move(address)), path_(std::move(path)), options_(std::move(options)),
      multi_(std::make_unique<CurlMultiRun>(options_.cancel)) {
    // Set once, here in the constructor, so it is in place before run() adds any transfer.
    multi_->separateConnections();
}

SegmentedDownload::~SegmentedDownload() = default;

Result<QString> SegmentedDownload::run() {
    if (address_.isEmpty())
        return fail(FailureKind::BadAddress);
    // Goes before the multi handle that runs its transfers.
    DownloadDriver driver(address_, path_, options_, *multi_);
    driver.begin();
    for (;;) {
        // An hour when the driver has nothing timed. A wake already past is clamped to zero, so
        // the step does not block at all.
        std::chrono::milliseconds wait = std::chrono::hours(1);
        if (const std::optional<DownloadDriver::Clock::time_point> wake = driver.nextWake())
            wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                *wake - DownloadDriver::Clock::now()),
                            std::chrono::milliseconds(0));
        std::vector<EndedTransfer> ended = multi_->step(wait);
        // Checked after the step, so a cancel that arrives during the wait ends the run before any
        // ended transfer reaches the driver.
        if (options_.cancel.stop_requested())
            return fail(FailureKind::Cancelled);
        for (EndedTransfer& end : ended)
            driver.ended(end);
        // Ended transfers are handed over first, so this tick already sees their results.
        driver.tick();
        if (std::optional<Result<QString>> outcome = driver.outcome())
            return std::move(*outcome);
        // The session leaves nothing unscheduled, so this cannot happen; were
        // it to, failing beats waiting for ever.
        if (driver.connections() == 0 && !driver.nextWake())
            return fail(FailureKind::Network, QStringLiteral("nothing left to fetch"));
    }
}

} // namespace zubrik
