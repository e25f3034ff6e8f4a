#include "DownloadCommand.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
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
    // A copy: later edits of the box do not reach a running download.
    const QString address = view_.resultText().trimmed();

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
        const Result<QString> result = Module1::DownloadFile(address, path, options);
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

    // The box is modal and other downloads may finish while it is open; no
    // state of this download is touched after it.
    if (ok) {
        messages_.show(QStringLiteral("下载完成，已下载到：程序同目录下以时间命名的文件。"),
                       QStringLiteral("下载成功"), BoxStyle::Plain);
        view_.setDownloadCaption(QStringLiteral("下载成功"));
    } else {
        messages_.show(QStringLiteral("文件下载失败，请重试！"), QStringLiteral("Error"),
                       BoxStyle::Plain);
        view_.setDownloadCaption(QStringLiteral("下载失败"));
    }
    emit finished(ok, path);
}

void DownloadCommand::reportProgress() {
    DownloadProgress progress;
    progress.running = running();
    std::int64_t total = 0;
    bool sizesKnown = true;
    for (const auto& job : jobs_) {
        const std::int64_t received = job->received;
        const std::int64_t size = job->total;
        progress.received += received;
        if (size < 0)
            sizesKnown = false;
        else
            total += size;
        const qint64 elapsedMs = job->started.elapsed();
        if (elapsedMs > 0)
            progress.bytesPerSecond += static_cast<double>(received) * 1000.0 / elapsedMs;
    }
    if (progress.running > 0 && sizesKnown)
        progress.total = total;
    view_.showDownloadProgress(progress);
}

void DownloadCommand::stopAll() {
    progressTimer_.stop();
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
