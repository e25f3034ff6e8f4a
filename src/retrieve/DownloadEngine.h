#pragma once

#include "platform/Result.h"
#include "platform/net/HttpExchange.h"
#include "retrieve/DownloadOptions.h"
#include "retrieve/DownloadQueue.h"
#include "retrieve/DownloadItem.h"

#include <QString>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

namespace zubrik {

class CurlMultiRun;

// Every download of the program on one thread and one libcurl multi handle,
// so that their connections share one certificate store, one TLS session
// cache and one budget: the downloads receive in the order they were
// started, at most three at once, each with its share of its host's sixteen
// connections (DownloadQueue); the rest wait their turn. Its calls may come
// from any thread; what it reports of a download comes on its own thread.
class DownloadEngine {
public:
    // What the owner hears of one download, on the engine's thread.
    struct Listener {
        std::function<void(int place)> queued; // its place while it waits; 0 once it runs
        DownloadProgressCallback progress;
        RetryWaitCallback retryWait;
        // Every byte is in: the file is being saved (its place goes to the next).
        std::function<void()> whole;
        // Once, last: the file written, or why not (Cancelled when stopped).
        std::function<void(Result<QString>)> ended;
    };

    // `options` carries what every download takes: the certificate file,
    // the stall limit, the redirect bound, the backoff unit, how a body is
    // split. Its cancel token and callbacks are not used.
    explicit DownloadEngine(DownloadOptions options);
    DownloadEngine(DownloadOptions options, DownloadQueue::Limits limits);
    ~DownloadEngine(); // ends every download as cancelAll() does
    DownloadEngine(const DownloadEngine&) = delete;
    DownloadEngine& operator=(const DownloadEngine&) = delete;

    // Downloads `address` into a new file at `path`, once its turn comes.
    void start(DownloadId id, QString address, QString path, Listener listener);
    // Stops the download, waiting or running; its end follows as Cancelled.
    void stop(DownloadId id);
    // Ends every download at once and returns once they are gone: no
    // temporary file is left, and no listener hears of them again.
    void cancelAll();

    // One HTTP exchange (the API request) on the engine's connections, so it
    // shares their certificate store and TLS sessions; blocks the calling
    // thread (never the engine's) until it ends, or until `options.cancel`
    // asks to stop.
    Result<HttpReply> exchange(const HttpRequest& request, const HttpExchangeOptions& options);

    // The most transfers it has had running at once, all hosts together.
    int mostConnections() const { return mostConnections_; }

private:
    struct Job;
    struct Start {
        DownloadId id;
        QString address;
        QString path;
        Listener listener;
    };
    struct Stop {
        DownloadId id;
    };
    struct CancelAll {
        std::shared_ptr<std::promise<void>> done;
    };
    struct Exchange {
        int id;
        HttpRequest request;
        HttpExchangeOptions options;
        std::shared_ptr<std::promise<Result<HttpReply>>> reply;
    };
    struct DropExchange {
        int id;
    };
    using Command = std::variant<Start, Stop, CancelAll, Exchange, DropExchange>;
    struct RunningExchange;

    void post(Command command);
    void run(std::stop_token quit);
    void obey(std::vector<Command> commands);
    void admit();
    void finish(DownloadId id, Result<QString> result);

    DownloadOptions options_;
    DownloadQueue queue_;                                     // the engine thread's
    std::vector<std::unique_ptr<Job>> jobs_;                  // the engine thread's
    std::vector<std::unique_ptr<RunningExchange>> exchanges_; // the engine thread's
    std::atomic<int> nextExchange_{1};
    std::mutex mutex_;
    std::vector<Command> commands_; // posted, not yet taken by the engine thread
    std::atomic<int> mostConnections_{0};
    std::stop_source quit_;
    std::unique_ptr<CurlMultiRun> multi_;
    std::jthread thread_; // last: it uses everything above
};

} // namespace zubrik
