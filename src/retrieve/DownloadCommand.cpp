#include "DownloadCommand.h"

#include "retrieve/WebAddress.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stop_token>
#include <thread>

namespace zubrik {

namespace {
constexpr int kProgressIntervalMs = 200;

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
    std::stop_source stop;
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{-1};
    QElapsedTimer started;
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

DownloadCommand::DownloadCommand(DownloadView& view, MessageSink& messages, QString programFolder,
                                 TimeOfDayClock clock, Module1::DownloadOptions options,
                                 QLocale locale, QObject* parent)
    : QObject(parent), view_(view), messages_(messages), programFolder_(std::move(programFolder)),
      clock_(std::move(clock)), options_(std::move(options)), locale_(std::move(locale)) {
    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, &DownloadCommand::reportProgress);
}

DownloadCommand::~DownloadCommand() {
    stopAll();
}

void DownloadCommand::click() {
    view_.setDownloadCaption(QStringLiteral("下载中.."));
    const QString path = downloadPath(programFolder_, clock_(), locale_);
    // A copy: later edits of the box do not reach a running download. Read
    // as the open button reads it; text that is no web address fails below.
    const std::optional<QUrl> url = webAddressFrom(view_.resultText());
    const QString address = url ? url->toString(QUrl::FullyEncoded) : QString();

    auto job = std::make_unique<Job>();
    Job* raw = job.get();
    raw->id = nextId_++;
    raw->started.start();
    Module1::DownloadOptions options = options_;
    options.cancel = raw->stop.get_token();
    options.progress = [raw](std::int64_t received, std::int64_t total) {
        raw->received = received;
        raw->total = total;
    };
    jobs_.push_back(std::move(job));
    raw->worker = std::thread([this, id = raw->id, address, path, options] {
        const Result<QString> result =
            address.isEmpty() ? Result<QString>(fail(FailureKind::BadAddress))
                              : Module1::DownloadFile(address, path, options);
        const QString written = result ? result.value() : QString();
        QMetaObject::invokeMethod(
            this, [this, id, ok = result.ok(), written] { complete(id, ok, written); },
            Qt::QueuedConnection);
    });

    if (!progressTimer_.isActive())
        progressTimer_.start();
    reportProgress();
}

void DownloadCommand::complete(quint64 id, bool ok, const QString& path) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [id](const std::unique_ptr<Job>& job) { return job->id == id; });
    if (it == jobs_.end())
        return; // cancelled meanwhile: nothing to report
    (*it)->worker.join();
    jobs_.erase(it);
    if (jobs_.empty())
        progressTimer_.stop();
    reportProgress();
    outcomes_.push_back({ok, path});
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
        if (outcome.ok) {
            messages_.show(QStringLiteral("下载完成，已下载到：程序同目录下以时间命名的文件。"),
                           QStringLiteral("下载成功"), BoxStyle::Plain);
            view_.setDownloadCaption(QStringLiteral("下载成功"));
        } else {
            messages_.show(QStringLiteral("文件下载失败，请重试！"), QStringLiteral("Error"),
                           BoxStyle::Plain);
            view_.setDownloadCaption(QStringLiteral("下载失败"));
        }
        emit finished(outcome.ok, outcome.path);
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
        const qint64 elapsedMs = job->started.elapsed();
        if (elapsedMs > 0)
            progress.bytesPerSecond += static_cast<double>(received) * 1000.0 / elapsedMs;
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
