#include "DownloadCommand.h"

#include "texts/DownloadFailureReason.h"
#include "retrieve/WebAddress.h"

#include <cstdio>
#include <limits>
#include <utility>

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
                                 TimeOfDayClock clock, DownloadOptions options, QLocale locale,
                                 QObject* parent)
    : QObject(parent), view_(view), messages_(messages), folder_(std::move(folder)),
      clock_(std::move(clock)), locale_(std::move(locale)),
      jobs_(std::move(options), [this](const DownloadJobs::End& end) { complete(end); }) {
    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, &DownloadCommand::reportProgress);
}

DownloadCommand::~DownloadCommand() {
    progressTimer_.stop();
    outcomes_.clear();
    jobs_.cancelAll();
}

void DownloadCommand::click() {
    view_.setDownloadCaption(QStringLiteral("下载中.."));
    const SaveFolder::Choice where = folder_.choose();
    const QString path = downloadPath(where.path, clock_(), locale_);
    // A copy: later edits of the box do not reach a running download. Read
    // as the open button reads it; text that is no web address fails below.
    const std::optional<QUrl> url = webAddressFrom(view_.resultText());
    jobs_.start(url ? url->toString(QUrl::FullyEncoded) : QString(), path, where.kind);
    if (!progressTimer_.isActive())
        progressTimer_.start();
    reportProgress();
}

void DownloadCommand::stop() {
    jobs_.stopAll();
}

void DownloadCommand::stop(DownloadId id) {
    jobs_.stop(id);
}

void DownloadCommand::complete(const DownloadJobs::End& end) {
    if (jobs_.running() == 0)
        progressTimer_.stop();
    reportProgress();
    if (end.result.ok()) {
        // Finished before the stop reached it: the file is there, so say so.
        outcomes_.push_back({Outcome::Kind::Saved, end.folder, end.result.value(), {}});
    } else if (end.stoppedByUser) {
        outcomes_.push_back({Outcome::Kind::Stopped, end.folder, {}, {}});
    } else {
        const QString reason = downloadFailureReason(end.result.failure(), end.folder);
        std::fprintf(stderr, "%s\n", qUtf8Printable(reason));
        std::fflush(stderr);
        outcomes_.push_back({Outcome::Kind::Failed, end.folder, {}, reason});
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
    progress.items = jobs_.items();
    progress.running = static_cast<int>(progress.items.size());
    std::vector<std::int64_t> sizes;
    for (const DownloadItem& item : progress.items) {
        if (item.queued())
            continue; // not begun: nothing of it counts yet
        sizes.push_back(item.total);
        // Servers announce sizes; what arrives is real, but it is summed
        // without overflow all the same.
        if (__builtin_add_overflow(progress.received, item.received, &progress.received))
            progress.received = std::numeric_limits<std::int64_t>::max();
        progress.bytesPerSecond += item.bytesPerSecond;
    }
    progress.total = totalOfSizes(sizes);
    view_.showDownloadProgress(progress);
}

void DownloadCommand::cancelAll() {
    const bool anyRunning = jobs_.running() > 0;
    progressTimer_.stop();
    outcomes_.clear();
    jobs_.cancelAll();
    if (anyRunning)
        reportProgress();
}

} // namespace zubrik
