/*
 * Turns each click of the download button into one or more download jobs, each saved to a file
 * named after the click's time of day, and turns each job's end into a message box, a caption and
 * a finished() signal. DownloadJobs calls complete() for every end. complete() files the end under
 * its list, through listMembers_ and the shared Batch, or as a single outcome. Either way it
 * queues the result in outcomes_, and reportOutcomes() drains that queue one box at a time. While
 * jobs run, a timer calls reportProgress(), which sums every job's figures for the view.
 * cancelAll() and the destructor first drop queued outcomes and list bookkeeping, then cancel the
 * jobs.
 */
#include "DownloadCommand.h"

#include "app/TextLines.h"
#include "platform/PartFile.h"
#include "retrieve/WebAddress.h"
#include "texts/DownloadFailureReason.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <limits>
#include <utility>

namespace zubrik {

namespace {
// How often the strip's figures are refreshed while any job runs.
constexpr int kProgressIntervalMs = 200;

// Drops the time-zone fields ("t") of a QLocale time format, quoted text kept.
QString withoutTimeZone(const QString& format) {
    // A single quote toggles quoting and is itself kept, so an escaped "''" toggles twice and
    // changes nothing. An unquoted 't' is dropped, and trimming removes the space it leaves:
    // "h:mm:ss AP t" becomes "h:mm:ss AP".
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
    // An empty span gives "unknown", not 0, so that no running download does not read as a known
    // size of zero.
    if (sizes.empty())
        return std::nullopt;
    std::int64_t total = 0;
    for (const std::int64_t size : sizes) {
        // A negative size means the server announced none. On overflow the builtin stores the
        // wrapped sum, and returning at once keeps that value from being used: {100, 200} gives
        // 300, while {100, -1} gives nullopt.
        if (size < 0 || __builtin_add_overflow(total, size, &total))
            return std::nullopt;
    }
    return total;
}

QTime systemTimeOfDay() {
    return QTime::currentTime();
}

QString downloadName(QTime time, const QLocale& locale) {
    // With the format "HH:mm:ss t", 21:05:07 gives "21:05:07", and the replacement below turns it
    // into "21_05_07".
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
    listMembers_.clear();
    jobs_.cancelAll();
}

void DownloadCommand::click() {
    view_.setDownloadCaption(QStringLiteral("下载中.."));
    const SaveFolder::Choice where = folder_.choose();
    const QString path = downloadPath(where.path, clock_(), locale_);
    // A copy: later edits of the box do not reach a running download. Read
    // as the open button reads it; text that is no web address fails below.
    const QString text = view_.resultText();
    // Line-separated http or https addresses are tried first. Otherwise the single address is
    // read, and text that yields none still starts a job, with an empty address.
    if (const std::optional<std::vector<QUrl>> list = webAddressList(text)) {
        startList(*list, path, where);
    } else {
        const std::optional<QUrl> url = webAddressFrom(text);
        jobs_.start(url ? url->toString(QUrl::FullyEncoded) : QString(), path, where.kind);
    }
    // Started only when idle, so a second click does not reset a running interval.
    if (!progressTimer_.isActive())
        progressTimer_.start();
    // Immediate figures, so the strip appears without waiting a full interval.
    reportProgress();
}

void DownloadCommand::startList(const std::vector<QUrl>& addresses, const QString& path,
                                const SaveFolder::Choice& where) {
    auto batch = std::make_shared<Batch>();
    batch->folderPath = where.path;
    batch->entries.reserve(addresses.size());
    // The candidate number keeps counting across entries, so no two entries share a number. A
    // number whose file already exists is skipped and not reused.
    int candidate = 1;
    for (const QUrl& url : addresses) {
        // Named apart now, so that the strip tells them apart while they run.
        QString target;
        do
            target = numberedPath(path, candidate++);
        while (QFileInfo::exists(target));
        const QString address = url.toString(QUrl::FullyEncoded);
        batch->entries.push_back({QFileInfo(target).fileName(), address, {}, {}});
        ++batch->running;
        const DownloadId id = jobs_.start(address, target, where.kind);
        // The entry's index rather than a pointer is kept. The index is its position just after
        // push_back.
        listMembers_[id] = {batch, batch->entries.size() - 1};
    }
}

void DownloadCommand::stop() {
    jobs_.stopAll();
}

void DownloadCommand::stop(DownloadId id) {
    jobs_.stop(id);
}

void DownloadCommand::complete(const DownloadJobs::End& end) {
    // Stopped once the last job ends; the report that follows shows zero running.
    if (jobs_.running() == 0)
        progressTimer_.stop();
    reportProgress();
    QString reason;
    // A reason is made and printed to stderr only for failures the user did not cause.
    if (!end.result.ok() && !end.stoppedByUser) {
        reason = downloadFailureReason(end.result.failure(), end.folder);
        std::fprintf(stderr, "%s\n", qUtf8Printable(reason));
        std::fflush(stderr);
    }
    if (!completeInList(end, reason)) {
        if (end.result.ok()) {
            // Finished before the stop reached it: the file is there, so say so.
            outcomes_.push_back({Outcome::Kind::Saved, end.folder, end.result.value(), {}, {}});
        } else if (end.stoppedByUser) {
            outcomes_.push_back({Outcome::Kind::Stopped, end.folder, {}, {}, {}});
        } else {
            outcomes_.push_back({Outcome::Kind::Failed, end.folder, {}, reason, {}});
        }
    }
    reportOutcomes();
}

bool DownloadCommand::completeInList(const DownloadJobs::End& end, const QString& reason) {
    const auto member = listMembers_.find(end.id);
    if (member == listMembers_.end())
        return false;
    // Copied before the erase below: erasing the map entry drops its shared_ptr, which could
    // destroy the batch that `entry` refers into.
    const std::shared_ptr<Batch> batch = member->second.batch;
    Batch::Entry& entry = batch->entries[member->second.entry];
    listMembers_.erase(member);
    using State = Batch::Entry::State;
    if (end.result.ok()) {
        entry.state = State::Saved;
        entry.pathOrReason = end.result.value();
    } else if (end.stoppedByUser) {
        entry.state = State::Stopped;
    } else {
        entry.state = State::Failed;
        entry.pathOrReason = reason;
    }
    // The list reports once, when its last download ended.
    if (--batch->running == 0)
        outcomes_.push_back(listOutcome(batch, end.folder));
    return true;
}

DownloadCommand::Outcome DownloadCommand::listOutcome(std::shared_ptr<const Batch> batch,
                                                      SaveFolder::Kind folder) {
    using State = Batch::Entry::State;
    // The kind starts as Stopped; any Saved raises it to Saved, and any Failed makes it Failed for
    // good, whatever the order. {Stopped, Saved, Failed} gives Failed, {Stopped, Saved} gives
    // Saved, and all Stopped gives Stopped.
    Outcome outcome;
    outcome.kind = Outcome::Kind::Stopped;
    outcome.folder = folder;
    for (const Batch::Entry& entry : batch->entries) {
        if (entry.state == State::Failed) {
            outcome.kind = Outcome::Kind::Failed;
        } else if (entry.state == State::Saved) {
            if (outcome.kind == Outcome::Kind::Stopped)
                outcome.kind = Outcome::Kind::Saved;
            // Entries are walked in list order, so the path is that of the last saved entry.
            outcome.path = entry.pathOrReason; // the strip names the last one
        }
    }
    outcome.batch = std::move(batch);
    return outcome;
}

void DownloadCommand::showListOutcome(const Outcome& outcome) {
    using State = Batch::Entry::State;
    const Batch& batch = *outcome.batch;
    qsizetype saved = 0;
    qsizetype failed = 0;
    qsizetype stopped = 0;
    QStringList savedPaths;
    QStringList details; // each download in the list's order
    for (const Batch::Entry& entry : batch.entries) {
        switch (entry.state) {
        case State::Saved:
            ++saved;
            savedPaths << entry.pathOrReason;
            details << QFileInfo(entry.pathOrReason).fileName() + QStringLiteral("：已保存");
            break;
        case State::Failed:
            ++failed;
            details << QStringLiteral("%1（%2）：%3")
                           .arg(entry.name, entry.address, entry.pathOrReason);
            break;
        case State::Stopped:
        // An entry still Running is counted with the stopped ones.
        case State::Running:
            ++stopped;
            details << entry.name + QStringLiteral("：已停止");
            break;
        }
    }
    switch (outcome.kind) {
    case Outcome::Kind::Saved: {
        QString text = QStringLiteral("下载完成，已下载%1个文件到：%2")
                           .arg(saved)
                           .arg(QDir::toNativeSeparators(batch.folderPath));
        if (stopped > 0)
            text += QStringLiteral("（%1个已停止）").arg(stopped);
        messages_.show(text, QStringLiteral("下载成功"), BoxStyle::Plain,
                       savedPaths.join(QLatin1Char('\n')));
        view_.setDownloadCaption(QStringLiteral("下载成功"));
        view_.showSavedFile(outcome.path);
        break;
    }
    case Outcome::Kind::Failed:
        // Counts every entry of the list, then the failed ones: "3个文件中有1个下载失败".
        messages_.show(QStringLiteral("%1个文件中有%2个下载失败，请重试！")
                           .arg(batch.entries.size())
                           .arg(failed),
                       QStringLiteral("Error"), BoxStyle::Plain, details.join(QLatin1Char('\n')));
        view_.setDownloadCaption(QStringLiteral("下载失败"));
        // outcome.path is empty unless some entry was saved.
        if (saved > 0)
            view_.showSavedFile(outcome.path);
        break;
    case Outcome::Kind::Stopped:
        view_.setDownloadCaption(QStringLiteral("下载已停止"));
        break;
    }
}

void DownloadCommand::reportOutcomes() {
    // The box is modal and runs the event loop: a download finishing while
    // it is open lands here again and only queues its outcome, so boxes never
    // stack and the last caption is that of the last download to finish.
    if (reporting_)
        return;
    reporting_ = true;
    while (!outcomes_.empty()) {
        // Copied before pop_front, since popping destroys the queued element.
        const Outcome outcome = outcomes_.front();
        outcomes_.pop_front();
        if (outcome.batch) {
            showListOutcome(outcome);
            // A list outcome's path can be set even when the kind is Failed, so it is passed only
            // for Saved.
            emit finished(outcome.kind == Outcome::Kind::Saved,
                          outcome.kind == Outcome::Kind::Saved ? outcome.path : QString());
            continue;
        }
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
        // A single outcome holds a path only when it is Saved, so a failure or a stop passes an
        // empty path.
        emit finished(outcome.kind == Outcome::Kind::Saved, outcome.path);
    }
    // Cleared only after the queue is empty, including outcomes queued while a box was open.
    reporting_ = false;
}

void DownloadCommand::reportProgress() {
    DownloadProgress progress;
    progress.items = jobs_.items();
    // Counts queued items too, though the sums below skip them.
    progress.running = static_cast<int>(progress.items.size());
    std::vector<std::int64_t> sizes;
    for (const DownloadItem& item : progress.items) {
        // Skipping queued items keeps their unannounced sizes from making the whole total unknown.
        if (item.queued())
            continue; // not begun: nothing of it counts yet
        sizes.push_back(item.total);
        // Servers announce sizes; what arrives is real, but it is summed
        // without overflow all the same.
        if (__builtin_add_overflow(progress.received, item.received, &progress.received))
            progress.received = std::numeric_limits<std::int64_t>::max();
        progress.bytesPerSecond += item.bytesPerSecond;
    }
    // With one item announcing 1000 bytes and another announcing no size (-1), the total is
    // unknown and the strip shows a busy bar.
    progress.total = totalOfSizes(sizes);
    view_.showDownloadProgress(progress);
}

void DownloadCommand::cancelAll() {
    // Read before cancelling, so that a final report is sent only when there were downloads for
    // the strip to remove.
    const bool anyRunning = jobs_.running() > 0;
    progressTimer_.stop();
    outcomes_.clear();
    listMembers_.clear();
    jobs_.cancelAll();
    if (anyRunning)
        reportProgress();
}

} // namespace zubrik
