#pragma once

#include "cli/CommandLine.h"
#include "cli/TerminalBlock.h"
#include "platform/SignalWatch.h"
#include "resolve/ApiRequest.h"
#include "resolve/LinkResolver.h"
#include "retrieve/DownloadJobs.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace zubrik::cli {

// One run of the command line on the calling thread's event loop. The links
// are resolved one after another, in order, on a thread of their own (the
// API request blocks); each resolved link is printed, or its download starts
// at once on the one DownloadEngine, whose queue runs it while later links
// resolve. The API requests run on that engine too, sharing its certificate
// store and TLS sessions. A failure is written as "LINK: reason", in the
// window's words. SIGINT, SIGTERM and SIGHUP end the run at once: the request
// under way and every download are cancelled, leaving no file behind.
class CommandLineRun : public QObject {
    Q_OBJECT
public:
    // `terminal`: standard error is a terminal, which then shows the
    // downloads' figures and a summary.
    CommandLineRun(CliRequest request, bool terminal);
    ~CommandLineRun() override;

    // Runs the event loop until every link has ended; the exit status.
    int exec();

private:
    void resolveAll(); // on the resolving thread
    void resolved(int index, const Result<ResolvedLink>& result);
    void downloadEnded(const DownloadJobs::End& end);
    void endIfDone();
    void interrupted(int signal);
    void fail(const QString& link, const QString& reason);
    void redraw();
    void finish(int status);

    CliRequest request_;
    std::stop_source stop_; // cancels the API request under way
    DownloadJobs jobs_;
    ApiRequest api_;
    std::optional<TerminalBlock> terminal_; // only on a terminal, only for downloads
    QTimer redrawTimer_;
    std::unique_ptr<SignalWatch> signals_;
    std::map<DownloadId, QString> linkOf_; // the link each download came from
    int resolvedCount_ = 0;
    int saved_ = 0;
    int failed_ = 0;
    bool ending_ = false;
    std::jthread resolver_; // last: it uses everything above
};

} // namespace zubrik::cli
