/*
 * Carries out a command-line request. A worker thread resolves the links one at a time and queues
 * each result back to the event loop, where resolved prints the address or starts a download.
 * resolved and downloadEnded both count their outcome and call endIfDone, which quits the loop
 * once every link is resolved and no job is running. A signal or the destructor stops the worker
 * through stop_, and once finish has run, ending_ makes any late result a no-op.
 */
#include "cli/CommandLineRun.h"

#include "cli/DownloadName.h"
#include "cli/ExitStatus.h"
#include "cli/ProgressLines.h"
#include "texts/DownloadFailureReason.h"
#include "texts/ParseFailureText.h"

#include <QCoreApplication>
#include <QDir>

#include <unistd.h>

namespace zubrik::cli {

namespace {
// The figures are drawn again at most this often: about five times a second.
constexpr int kRedrawMs = 200;

// The runner captures the engine by reference and forwards each exchange to it; the cancel token
// travels with the options.
WebRequestOptions onTheEngine(DownloadEngine& engine, std::stop_token cancel) {
    WebRequestOptions options;
    options.cancel = std::move(cancel);
    options.runner = [&engine](const HttpRequest& request, const HttpExchangeOptions& exchange) {
        return engine.exchange(request, exchange);
    };
    return options;
}
} // namespace

CommandLineRun::CommandLineRun(CliRequest request, bool terminal)
    : request_(std::move(request)),
      jobs_(DownloadOptions{}, [this](const DownloadJobs::End& end) { downloadEnded(end); }),
      api_(onTheEngine(jobs_.engine(), stop_.get_token())) {
    // Figures on standard output would mix with the addresses a script reads.
    if (terminal && request_.mode == CliRequest::Mode::Download) {
        terminal_.emplace(STDERR_FILENO);
        redrawTimer_.setInterval(kRedrawMs);
        connect(&redrawTimer_, &QTimer::timeout, this, [this] { redraw(); });
    }
}

CommandLineRun::~CommandLineRun() {
    // Stop is requested before the join, so the worker leaves its loop at the next link instead of
    // resolving the rest.
    stop_.request_stop();
    if (resolver_.joinable())
        resolver_.join();
    jobs_.cancelAll();
}

int CommandLineRun::exec() {
    Result<std::unique_ptr<SignalWatch>> watch =
        SignalWatch::install([this](int signal) { interrupted(signal); });
    if (watch.ok())
        signals_ = std::move(watch).value();
    else
        qWarning("%s", qPrintable(watch.debugText()));
    if (terminal_)
        redrawTimer_.start();
    // The worker starts only after the signal watch and the redraw timer are set up.
    resolver_ = std::jthread([this] { resolveAll(); });
    return QCoreApplication::exec();
}

void CommandLineRun::resolveAll() {
    for (int i = 0; i < request_.links.size(); ++i) {
        // Checked once per link, before that link's resolve starts.
        if (stop_.stop_requested())
            return;
        Result<ResolvedLink> result =
            resolveShareLink(request_.links[i], request_.hosts, std::cref(api_));
        // Queued calls from the one worker arrive in the order they were posted, so print mode
        // writes the addresses in link order; i ties each result to its link.
        QMetaObject::invokeMethod(
            this, [this, i, result = std::move(result)] { resolved(i, result); },
            Qt::QueuedConnection);
    }
}

void CommandLineRun::resolved(int index, const Result<ResolvedLink>& result) {
    if (ending_)
        return;
    // Counted for every link, whether it failed or not, since endIfDone compares this count with
    // the number of links.
    ++resolvedCount_;
    const QString& link = request_.links[index];
    if (!result.ok()) {
        fail(link, parseFailureBox(result.failure()).text);
    } else if (request_.mode == CliRequest::Mode::PrintUrl) {
        writeAll(STDOUT_FILENO, result.value().videoAddress.toUtf8() + '\n');
    } else {
        const QString path =
            QDir(request_.outputDir).filePath(downloadFileName(result.value().contentId));
        // The job's ID maps back to the link, so that a failed download can be reported with the
        // link that produced it.
        linkOf_[jobs_.start(result.value().videoAddress, path, SaveFolder::Kind::Downloads)] = link;
    }
    endIfDone();
}

void CommandLineRun::downloadEnded(const DownloadJobs::End& end) {
    if (ending_)
        return;
    const auto from = linkOf_.extract(end.id);
    // An ID with no entry gives an empty link in the failure line.
    const QString link = from ? from.mapped() : QString();
    if (end.result.ok()) {
        ++saved_;
        // The name may have become "… (2).mp4": say which file it is.
        if (terminal_)
            terminal_->print(QStringLiteral("已保存：") + end.result.value());
    } else {
        fail(link, downloadFailureReason(end.result.failure(), end.folder));
    }
    endIfDone();
}

void CommandLineRun::endIfDone() {
    // Both conditions must hold: with 3 links all resolved but 1 download still running, it waits,
    // and the last downloadEnded call checks again.
    if (resolvedCount_ < request_.links.size() || jobs_.running() > 0)
        return;
    if (terminal_) {
        terminal_->clear();
        terminal_->print(summaryLine(saved_, failed_));
    }
    finish(failed_ > 0 ? kExitSomeFailed : kExitAllDone);
}

void CommandLineRun::interrupted(int signal) {
    if (ending_)
        return;
    ending_ = true; // a link resolved meanwhile starts nothing
    stop_.request_stop();
    jobs_.cancelAll();
    if (resolver_.joinable())
        resolver_.join();
    if (terminal_)
        terminal_->clear();
    finish(exitForSignal(signal));
}

void CommandLineRun::fail(const QString& link, const QString& reason) {
    ++failed_;
    const QString line = link + QStringLiteral(": ") + reason;
    if (terminal_)
        terminal_->print(line);
    else
        writeAll(STDERR_FILENO, line.toUtf8() + '\n');
}

void CommandLineRun::redraw() {
    if (!ending_)
        terminal_->show(progressLines(jobs_.items()));
}

void CommandLineRun::finish(int status) {
    // Set here as well, so that results and job ends arriving before the loop actually exits
    // change nothing.
    ending_ = true;
    redrawTimer_.stop();
    QCoreApplication::exit(status);
}

} // namespace zubrik::cli
