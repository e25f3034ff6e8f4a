/*
 * Runs every download and every one-off HTTP exchange on one engine thread. Callers on any thread
 * post commands into a mutex-guarded list and wake the multi handle. Each pass of run takes the
 * commands, applies them in obey, lets admit start or re-share downloads by queue place, then
 * steps the multi handle for at most the time until the nearest driver wake. Ended transfers go to
 * the matching exchange's promise, or else to the driver that owns them. A whole file is committed
 * on its own jthread, and later passes poll its future before the job is finished and its listener
 * told.
 */
#include "DownloadEngine.h"

#include "platform/net/CurlMultiRun.h"
#include "retrieve/DownloadDriver.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace zubrik {

// One download from Start until finish removes it; driver is null while it waits and again once
// the file is whole, when committing and committer take over.
struct DownloadEngine::Job {
    DownloadId id = 0;
    QString address;
    QString path;
    Listener listener;
    // Starting at -1 makes admit report the first place it sees, even 0, since any place differs
    // from it.
    int place = -1;                          // as last told
    std::unique_ptr<DownloadDriver> driver;  // once it runs
    std::future<Result<QString>> committing; // once it is whole
    // Destroying a Job joins this thread, so a save in progress is never cut off by erasing the
    // job.
    std::jthread committer;                  // saves it, off the engine's thread
};

// An exchange posted by exchange(): the id lets DropExchange find it, running owns the transfer
// the multi handle steps, and reply is the promise the blocked caller waits on.
struct DownloadEngine::RunningExchange {
    int id = 0;
    HttpExchange::Running running;
    std::shared_ptr<std::promise<Result<HttpReply>>> reply;
    RunningExchange(int id_, const HttpRequest& request, const HttpExchangeOptions& options,
                    std::shared_ptr<std::promise<Result<HttpReply>>> reply_)
        : id(id_), running(request, options), reply(std::move(reply_)) {}
};

namespace {

using namespace std::chrono_literals;

// Connections are counted per host (with its port: another server).
QString hostOf(const QString& address) {
    const QUrl url(address);
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(-1));
}

} // namespace

// Uses DownloadQueue's default limits.
DownloadEngine::DownloadEngine(DownloadOptions options)
    : DownloadEngine(std::move(options), DownloadQueue::Limits{}) {}

DownloadEngine::DownloadEngine(DownloadOptions options, DownloadQueue::Limits limits)
    : options_(std::move(options)), queue_(limits),
      multi_(std::make_unique<CurlMultiRun>(quit_.get_token())),
      thread_([this](std::stop_token quit) { run(std::move(quit)); }) {
    multi_->separateConnections();
}

// Blocks until the engine thread has dropped every job; the jthread member then requests stop on
// its token, which run forwards to quit_ so the multi wait ends.
DownloadEngine::~DownloadEngine() {
    cancelAll();
}

// The lock covers only the push; waking afterwards makes a step that may be waiting up to an hour
// return, so the command is taken at once.
void DownloadEngine::post(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    multi_->wake();
}

void DownloadEngine::start(DownloadId id, QString address, QString path, Listener listener) {
    post(Start{id, std::move(address), std::move(path), std::move(listener)});
}

void DownloadEngine::stop(DownloadId id) {
    post(Stop{id});
}

// Waits for the engine thread to handle CancelAll, so it must not be called on that thread, for
// instance from a listener.
void DownloadEngine::cancelAll() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> gone = done->get_future();
    post(CancelAll{std::move(done)});
    gone.wait();
}

Result<HttpReply> DownloadEngine::exchange(const HttpRequest& request,
                                           const HttpExchangeOptions& options) {
    // nextExchange_ is atomic, so callers on different threads get distinct ids.
    const int id = nextExchange_++;
    auto reply = std::make_shared<std::promise<Result<HttpReply>>>();
    std::future<Result<HttpReply>> answered = reply->get_future();
    HttpExchangeOptions own = options;
    own.cancel = {}; // the engine's thread never waits on the caller's token
    post(Exchange{id, request, std::move(own), std::move(reply)});
    // The caller's token cannot wake the future, so it is checked in 50 ms slices; a cancel is
    // seen within about that long.
    while (answered.wait_for(50ms) != std::future_status::ready) {
        if (options.cancel.stop_requested()) {
            post(DropExchange{id});
            return fail(FailureKind::Cancelled);
        }
    }
    return answered.get();
}

void DownloadEngine::run(std::stop_token quit) {
    // The owner going away ends a wait on the multi handle at once.
    const std::stop_callback onQuit(quit, [this] { quit_.request_stop(); });
    while (!quit.stop_requested()) {
        std::vector<Command> commands;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
        }
        obey(std::move(commands));
        admit();

        // With no driver wake pending the step may sleep an hour, ended early by a post or a
        // finishing commit. Example: a wake 200 ms ahead gives 200 ms; a wake already past is
        // clamped to 0 so the step does not block.
        auto wait = std::chrono::milliseconds(std::chrono::hours(1));
        for (const auto& job : jobs_) {
            if (!job->driver)
                continue;
            if (const auto wake = job->driver->nextWake())
                wait =
                    std::min(wait, std::max(std::chrono::milliseconds(0),
                                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                                *wake - DownloadDriver::Clock::now())));
        }
        // Only download transfers are counted, not exchanges; only this thread writes
        // mostConnections_, so load then store keeps the maximum.
        int connections = 0;
        for (const auto& job : jobs_)
            connections += job->driver ? job->driver->connections() : 0;
        mostConnections_ = std::max(mostConnections_.load(), connections);
        std::vector<EndedTransfer> ended = multi_->step(wait);
        // Once asked to quit, the transfers that ended in this step are not handed on.
        if (quit.stop_requested())
            break;
        // An ended transfer is matched by address, first against exchanges, then against the first
        // driver that owns it; one owned by neither is ignored.
        for (EndedTransfer& end : ended) {
            const auto exchange =
                std::find_if(exchanges_.begin(), exchanges_.end(),
                             [&](const auto& e) { return &e->running.transfer() == end.transfer; });
            if (exchange != exchanges_.end()) {
                (*exchange)->reply->set_value((*exchange)->running.finish(end.outcome));
                exchanges_.erase(exchange);
                continue;
            }
            for (const auto& job : jobs_) {
                if (job->driver && job->driver->owns(end.transfer)) {
                    job->driver->ended(end);
                    break;
                }
            }
        }
        // Ends are gathered and finished after the loop, because finish erases from jobs_, which
        // the loop is iterating.
        std::vector<std::pair<DownloadId, Result<QString>>> outcomes;
        for (const auto& job : jobs_) {
            // A job being committed has no driver; wait_for(0) only checks, so a save still in
            // progress costs this pass nothing.
            if (job->committing.valid() &&
                job->committing.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                outcomes.emplace_back(job->id, job->committing.get());
                continue;
            }
            if (!job->driver)
                continue;
            job->driver->tick();

            if (std::optional<DownloadDriver::Ending> ending = job->driver->end()) {
                if (ending->failure) {
                    outcomes.emplace_back(job->id, *ending->failure);
                    continue;
                }
                // Whole: the next download need not wait for this one's
                // sync, nor the others' transfers for it.
                queue_.remove(job->id);
                job->driver.reset();
                if (job->listener.whole)
                    job->listener.whole();
                // The promise is shared with the saving thread, which owns the moved PartFile;
                // waking the multi handle lets the next pass pick up the result without waiting
                // out the step.
                auto saved = std::make_shared<std::promise<Result<QString>>>();
                job->committing = saved->get_future();
                // The wake comes once the result is there to be seen.
                job->committer = std::jthread(
                    [file = std::move(*ending->file), saved, multi = multi_.get()]() mutable {
                        saved->set_value(file.commit());
                        multi->wake();
                    });
            }
        }
        for (auto& [id, outcome] : outcomes)
            finish(id, std::move(outcome));
    }
    // Whatever is left goes without a word.
    for (const auto& job : jobs_) {
        if (job->committing.valid())
            job->committing.wait();
    }
    jobs_.clear();
    for (const auto& exchange : exchanges_) {
        multi_->drop(exchange->running.transfer());
        exchange->reply->set_value(fail(FailureKind::Cancelled));
    }
    exchanges_.clear();
}

void DownloadEngine::obey(std::vector<Command> commands) {
    for (Command& command : commands) {
        // The job is pushed even with an empty address, so finish can find it and report
        // BadAddress; id, host and noAddress are read first because the job is moved into jobs_.
        if (auto* start = std::get_if<Start>(&command)) {
            auto job = std::make_unique<Job>();
            job->id = start->id;
            job->address = std::move(start->address);
            job->path = std::move(start->path);
            job->listener = std::move(start->listener);
            const DownloadId id = job->id;
            const QString host = hostOf(job->address);
            const bool noAddress = job->address.isEmpty();
            jobs_.push_back(std::move(job));
            if (noAddress) {
                finish(id, fail(FailureKind::BadAddress));
                continue;
            }
            queue_.add(id, host);
        } else if (const auto* stop = std::get_if<Stop>(&command)) {
            const auto at = std::find_if(jobs_.begin(), jobs_.end(),
                                         [id = stop->id](const auto& j) { return j->id == id; });
            // A download whole and being saved is no longer stopped.
            if (at != jobs_.end() && !(*at)->committing.valid())
                finish(stop->id, fail(FailureKind::Cancelled));
        } else if (auto* exchange = std::get_if<Exchange>(&command)) {
            // Each RunningExchange is heap-held, so its transfer keeps its address as exchanges_
            // grows; the multi handle and the match in run rely on that address.
            exchanges_.push_back(std::make_unique<RunningExchange>(
                exchange->id, exchange->request, exchange->options, std::move(exchange->reply)));
            multi_->add(exchanges_.back()->running.transfer());
        } else if (const auto* drop = std::get_if<DropExchange>(&command)) {
            // Absent when the reply already came; then there is nothing to drop.
            const auto at = std::find_if(exchanges_.begin(), exchanges_.end(),
                                         [id = drop->id](const auto& e) { return e->id == id; });
            if (at != exchanges_.end()) {
                multi_->drop((*at)->running.transfer());
                exchanges_.erase(at);
            }
        } else if (auto* cancel = std::get_if<CancelAll>(&command)) {
            for (const auto& job : jobs_) {
                queue_.remove(job->id);
                if (job->committing.valid())
                    job->committing.wait(); // whole: it keeps its name
            }
            jobs_.clear(); // each driver drops its transfers and its file
            cancel->done->set_value();
        }
    }
}

// Starts the downloads whose turn has come, gives each its share of its
// host's connections (one at a time, each seeing what the others have then),
// and tells the waiting ones their place.
void DownloadEngine::admit() {
    for (const auto& job : jobs_) {
        // A place of -1, a job no longer queued, is never reported.
        const int place = queue_.place(job->id);
        if (place != job->place && place >= 0) {
            job->place = place;
            if (job->listener.queued)
                job->listener.queued(place);
        }
        if (place != 0)
            continue;
        // Running downloads count with what they have and want; place-0 jobs not yet started count
        // as wanting maxConnections, so room is kept for them.
        std::vector<DownloadQueue::Use> uses;
        for (const auto& other : jobs_) {
            if (other->driver)
                uses.push_back({other->id, other->driver->connections(), other->driver->wanted()});
            else if (queue_.place(other->id) == 0)
                uses.push_back({other->id, 0, options_.maxConnections});
        }
        const int allowance = queue_.allowance(job->id, uses);
        if (!job->driver) {
            if (allowance == 0)
                continue; // its first request waits for a connection to end
            // Each driver gets the engine's options with this job's progress and retry-wait
            // callbacks.
            DownloadOptions options = options_;
            options.progress = job->listener.progress;
            options.retryWait = job->listener.retryWait;
            job->driver =
                std::make_unique<DownloadDriver>(job->address, job->path, options, *multi_);
            job->driver->setAllowance(allowance);
            job->driver->begin();
        } else {
            job->driver->setAllowance(allowance);
        }
    }
}

void DownloadEngine::finish(DownloadId id, Result<QString> result) {
    const auto at =
        std::find_if(jobs_.begin(), jobs_.end(), [id](const auto& j) { return j->id == id; });
    // An id already finished, for instance by BadAddress or CancelAll, is ignored.
    if (at == jobs_.end())
        return;
    std::unique_ptr<Job> job = std::move(*at);
    jobs_.erase(at);
    // Leaving the queue lets the next admit move the following download up.
    queue_.remove(id);
    job->driver.reset(); // its transfers and an unfinished file go first
    if (job->listener.ended)
        job->listener.ended(std::move(result));
}

} // namespace zubrik
