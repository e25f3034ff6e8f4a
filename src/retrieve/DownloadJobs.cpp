/*
 * Keeps the window's record of each download and feeds it from the engine's listeners. The queued,
 * progress and retryWait callbacks write the job's atomics on the engine's thread, and items()
 * reads them on the owning thread to derive speed and seconds left. The ended callback is posted
 * as a queued call, so the end handler runs on this object's thread, and a job erased by then, by
 * cancelAll, is skipped. Jobs are heap-held, so the address the callbacks capture stays put as the
 * vector changes.
 */
#include "DownloadJobs.h"

#include "retrieve/Module1.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <utility>

namespace zubrik {

namespace {
// Speed is measured over about this long, so it follows changes yet does not jump.
constexpr qint64 kSpeedWindowMs = 1000;
} // namespace

struct DownloadJobs::Job {
    DownloadId id = 0;
    QString name;
    SaveFolder::Kind folder = SaveFolder::Kind::Program;
    bool stoppedByUser = false;
    // Written by the engine's thread, read by the owning thread.
    std::atomic<int> place{0}; // its place while it waits its turn
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{-1};
    std::atomic<int> retryAttempt{0};
    // Example: started 5000 ms ago with a 4000 ms wait gives 9000.
    std::atomic<qint64> retryUntilMs{0}; // on `started`'s clock
    QElapsedTimer started;
    // The owning thread's speed sample.
    qint64 sampledAtMs = 0;
    std::int64_t sampledBytes = 0;
    double bytesPerSecond = 0;
};

DownloadJobs::DownloadJobs(DownloadOptions options, EndHandler onEnd, QObject* parent)
    : QObject(parent), onEnd_(std::move(onEnd)), engine_(std::move(options)) {}

DownloadJobs::~DownloadJobs() {
    cancelAll();
}

DownloadId DownloadJobs::start(const QString& address, const QString& path,
                               SaveFolder::Kind folder) {
    auto job = std::make_unique<Job>();
    Job* raw = job.get();
    // Ids start at 1 and only increase, so none is given twice.
    raw->id = nextId_++;
    raw->name = QFileInfo(path).fileName();
    raw->folder = folder;
    raw->started.start();
    jobs_.push_back(std::move(job));
    DownloadEngine::Listener listener;
    listener.queued = [raw](int place) { raw->place = place; };
    listener.progress = [raw](std::int64_t received, std::int64_t total) {
        raw->received = received;
        raw->total = total;
    };
    listener.retryWait = [raw](int attempt, std::chrono::milliseconds wait) {
        raw->retryAttempt = attempt;
        raw->retryUntilMs = raw->started.elapsed() + wait.count();
    };
    // Captures the id rather than the job, and looks it up again on the owning thread, where the
    // job may already be gone.
    listener.ended = [this, id = raw->id](Result<QString> result) {
        QMetaObject::invokeMethod(
            this, [this, id, result = std::move(result)] { ended(id, result); },
            Qt::QueuedConnection);
    };
    // The job is in jobs_ before the engine can report on it.
    engine_.start(raw->id, address, path, std::move(listener));
    return raw->id;
}

bool DownloadJobs::stop(DownloadId id) {
    for (const auto& job : jobs_) {
        if (job->id == id) {
            // The job stays until its end arrives through ended, so running() still counts it.
            job->stoppedByUser = true;
            engine_.stop(id);
            return true;
        }
    }
    return false;
}

void DownloadJobs::stopAll() {
    for (const auto& job : jobs_) {
        job->stoppedByUser = true;
        engine_.stop(job->id);
    }
}

void DownloadJobs::cancelAll() {
    engine_.cancelAll();
    jobs_.clear(); // their queued ends find no job and are dropped
}

void DownloadJobs::ended(DownloadId id, Result<QString> result) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [id](const std::unique_ptr<Job>& job) { return job->id == id; });
    if (it == jobs_.end())
        return; // cancelled meanwhile: nothing to report
    // Built before the erase, since it reads the job.
    End end{id, (*it)->folder, (*it)->stoppedByUser, std::move(result)};
    jobs_.erase(it);
    if (onEnd_)
        onEnd_(end);
}

std::vector<DownloadItem> DownloadJobs::items() {
    std::vector<DownloadItem> items;
    for (const auto& job : jobs_) {
        const std::int64_t received = job->received;
        const qint64 nowMs = job->started.elapsed();
        // Example: sampled at 1000 ms with 500000 bytes, now 2100 ms with 1600000, gives 1100000 ×
        // 1000 / 1100 = 1000000 B/s, averaged with the previous figure except for the first
        // window.
        if (nowMs - job->sampledAtMs >= kSpeedWindowMs) {
            // A restart from zero brings the count down: no negative speed.
            const double recent =
                static_cast<double>(std::max<std::int64_t>(0, received - job->sampledBytes)) *
                1000.0 / static_cast<double>(nowMs - job->sampledAtMs);
            job->bytesPerSecond =
                job->sampledAtMs == 0 ? recent : (job->bytesPerSecond + recent) / 2;
            job->sampledAtMs = nowMs;
            job->sampledBytes = received;
        } else if (job->sampledAtMs == 0 && nowMs > 0) {
            job->bytesPerSecond = static_cast<double>(received) * 1000.0 / nowMs;
        }
        DownloadItem item;
        item.id = job->id;
        item.name = job->name;
        item.queuePlace = job->place;
        item.received = received;
        item.total = job->total;
        item.bytesPerSecond = job->bytesPerSecond;
        const qint64 waitMs = job->retryUntilMs - nowMs;
        if (waitMs > 0) {
            item.retryAttempt = job->retryAttempt;
            // Rounded up: 1500 ms gives 2 s and 1 ms gives 1 s, never 0 while a wait remains.
            item.retrySecondsLeft = static_cast<int>((waitMs + 999) / 1000);
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace zubrik
