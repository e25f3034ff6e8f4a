#include "DownloadCommand.h"

#include "retrieve/DownloadFailureReason.h"
#include "retrieve/WebAddress.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <stop_token>
#include <thread>
#include <utility>

namespace zubrik {

namespace {
constexpr int kProgressIntervalMs = 200;
// Speed is measured over about this long, so it follows changes yet does not jump.
constexpr qint64 kSpeedWindowMs = 1000;

// Drops the time-zone fields ("t") of a QLocale time format, quoted text kept.
QString withoutTimeZone(const QString& format) {
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        kept += c;
    }
    return kept.trimmed();
}
} // namespace

struct DownloadCommand::Job {
    quint64 id = 0;
    QString name;
    SaveFolder::Kind folder = SaveFolder::Kind::Program;
    std::stop_source stop;
    bool stopRequested = false; // by the user, through stop()
    // Written by the worker, read by the UI thread.
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{-1};
    std::atomic<int> retryAttempt{0};
    std::atomic<qint64> retryUntilMs{0}; // on `started`'s clock
    QElapsedTimer started;
    // The UI thread's speed sample.
    qint64 sampledAtMs = 0;
    std::int64_t sampledBytes = 0;
    double bytesPerSecond = 0;
    std::thread worker;
};

std::optional<std::int64_t> totalOfSizes(std::span<const std::int64_t> sizes) {
    if (sizes.empty())
        return std::nullopt;
    std::int64_t total = 0;
    for (const std::int64_t size : sizes) {
        if (size < 0 || __builtin_add_overflow(total, size, &total))
            return std::nullopt;
    }
    return total;
}

QTime systemTimeOfDay() {
    return QTime::currentTime();
}

QString downloadName(QTime time, const QLocale& locale) {
    QString name = locale.toString(time, withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
    name.replace(QLatin1Char(':'), QLatin1Char('_'));
    return name;
}

QString downloadPath(const QString& programFolder, QTime time, const QLocale& locale) {
    return programFolder + QLatin1Char('/') + downloadName(time, locale) + QStringLiteral(".mp4");
}

DownloadCommand::DownloadCommand(DownloadView& view, MessageSink& messages, SaveFolder folder,
                                 TimeOfDayClock clock, DownloadOptions options,
                                 QLocale locale, QObject* parent)
    : QObject(parent), view_(view), messages_(messages), folder_(std::move(folder)),
      clock_(std::move(clock)), options_(std::move(options)), locale_(std::move(locale)) {
    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, &DownloadCommand::reportProgress);
}

DownloadCommand::~DownloadCommand() {
    stopAll();
}

void DownloadCommand::click() {
    view_.setDownloadCaption(QStringLiteral("下载中.."));
    const SaveFolder::Choice where = folder_.choose();
    const QString path = downloadPath(where.path, clock_(), locale_);
    // A copy: later edits of the box do not reach a running download. Read
    // as the open button reads it; text that is no web address fails below.
    const std::optional<QUrl> url = webAddressFrom(view_.resultText());
    const QString address = url ? url->toString(QUrl::FullyEncoded) : QString();

    auto job = std::make_unique<Job>();
    Job* raw = job.get();
    raw->id = nextId_++;
    raw->name = QFileInfo(path).fileName();
    raw->folder = where.kind;
    raw->started.start();
    DownloadOptions options = options_;
    options.cancel = raw->stop.get_token();
    options.progress = [raw](std::int64_t received, std::int64_t total) {
        raw->received = received;
        raw->total = total;
    };
    options.retryWait = [raw](int attempt, std::chrono::milliseconds wait) {
        raw->retryAttempt = attempt;
        raw->retryUntilMs = raw->started.elapsed() + wait.count();
    };
    jobs_.push_back(std::move(job));
    raw->worker = std::thread([this, id = raw->id, address, path, options] {
        Result<QString> result = address.isEmpty() ? Result<QString>(fail(FailureKind::BadAddress))
                                                   : Module1::DownloadFile(address, path, options);
        QMetaObject::invokeMethod(
            this, [this, id, result = std::move(result)] { complete(id, result); },
            Qt::QueuedConnection);
    });

    if (!progressTimer_.isActive())
        progressTimer_.start();
    reportProgress();
}

void DownloadCommand::stop() {
    for (const auto& job : jobs_) {
        job->stopRequested = true;
        job->stop.request_stop();
    }
}

void DownloadCommand::complete(quint64 id, const Result<QString>& result) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [id](const std::unique_ptr<Job>& job) { return job->id == id; });
    if (it == jobs_.end())
        return; // cancelled meanwhile: nothing to report
    const bool stopped = (*it)->stopRequested;
    const SaveFolder::Kind folder = (*it)->folder;
    (*it)->worker.join();
    jobs_.erase(it);
    if (jobs_.empty())
        progressTimer_.stop();
    reportProgress();
    if (result.ok()) {
        // Finished before the stop reached it: the file is there, so say so.
        outcomes_.push_back({Outcome::Kind::Saved, folder, result.value(), {}});
    } else if (stopped) {
        outcomes_.push_back({Outcome::Kind::Stopped, folder, {}, {}});
    } else {
        const QString reason = downloadFailureReason(result.failure(), folder);
        std::fprintf(stderr, "%s\n", qUtf8Printable(reason));
        std::fflush(stderr);
        outcomes_.push_back({Outcome::Kind::Failed, folder, {}, reason});
    }
    reportOutcomes();
}

void DownloadCommand::reportOutcomes() {
    // The box is modal and runs the event loop: a download finishing while
    // it is open lands here again and only queues its outcome, so boxes never
    // stack and the last caption is that of the last download to finish.
    if (reporting_)
        return;
    reporting_ = true;
    while (!outcomes_.empty()) {
        const Outcome outcome = outcomes_.front();
        outcomes_.pop_front();
        switch (outcome.kind) {
        case Outcome::Kind::Saved:
            // The box says which folder in words, true to where the file
            // went; its details and the strip name the file itself.
            messages_.show(
                outcome.folder == SaveFolder::Kind::Program
                    ? QStringLiteral("下载完成，已下载到：程序同目录下以时间命名的文件。")
                    : QStringLiteral("下载完成，已下载到：下载文件夹中以时间命名的文件。"),
                QStringLiteral("下载成功"), BoxStyle::Plain, outcome.path);
            view_.setDownloadCaption(QStringLiteral("下载成功"));
            view_.showSavedFile(outcome.path);
            break;
        case Outcome::Kind::Failed:
            messages_.show(QStringLiteral("文件下载失败，请重试！"), QStringLiteral("Error"),
                           BoxStyle::Plain, outcome.reason);
            view_.setDownloadCaption(QStringLiteral("下载失败"));
            break;
        case Outcome::Kind::Stopped:
            view_.setDownloadCaption(QStringLiteral("下载已停止"));
            break;
        }
        emit finished(outcome.kind == Outcome::Kind::Saved, outcome.path);
    }
    reporting_ = false;
}

void DownloadCommand::reportProgress() {
    DownloadProgress progress;
    progress.running = running();
    std::vector<std::int64_t> sizes;
    for (const auto& job : jobs_) {
        const std::int64_t received = job->received;
        sizes.push_back(job->total);
        // Servers announce sizes; what arrives is real, but it is summed
        // without overflow all the same.
        if (__builtin_add_overflow(progress.received, received, &progress.received))
            progress.received = std::numeric_limits<std::int64_t>::max();
        const qint64 nowMs = job->started.elapsed();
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
        progress.bytesPerSecond += job->bytesPerSecond;

        DownloadItem item;
        item.name = job->name;
        item.received = received;
        item.total = job->total;
        item.bytesPerSecond = job->bytesPerSecond;
        const qint64 waitMs = job->retryUntilMs - nowMs;
        if (waitMs > 0) {
            item.retryAttempt = job->retryAttempt;
            item.retrySecondsLeft = static_cast<int>((waitMs + 999) / 1000);
        }
        progress.items.push_back(std::move(item));
    }
    progress.total = totalOfSizes(sizes);
    view_.showDownloadProgress(progress);
}

void DownloadCommand::stopAll() {
    progressTimer_.stop();
    outcomes_.clear();
    for (const auto& job : jobs_)
        job->stop.request_stop();
    for (const auto& job : jobs_) {
        if (job->worker.joinable())
            job->worker.join();
    }
    jobs_.clear();
}

void DownloadCommand::cancelAll() {
    const bool anyRunning = !jobs_.empty();
    stopAll();
    if (anyRunning)
        reportProgress();
}

} // namespace zubrik
