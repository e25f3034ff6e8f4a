#pragma once

#include "app/DownloadView.h"
#include "platform/MessageSink.h"
#include "retrieve/DownloadJobs.h"
#include "retrieve/DownloadOptions.h"
#include "retrieve/SaveFolder.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zubrik {

// The current time of day; tests fix it.
using TimeOfDayClock = std::function<QTime()>;
QTime systemTimeOfDay();

// The time of day in the locale's long time format without its time-zone
// part, every ":" replaced by "_": "21_05_07", "9_05_07 PM".
QString downloadName(QTime time, const QLocale& locale);
// The program folder, "/", the name and ".mp4", joined as they are.
QString downloadPath(const QString& programFolder, QTime time, const QLocale& locale);

// The sum of the sizes the running downloads announced: unknown when there
// are none, when one of them announced none (a negative size) or when the sum
// does not fit.
std::optional<std::int64_t> totalOfSizes(std::span<const std::int64_t> sizes);

// The download button: what the user sees of downloads. Each click downloads
// the address in the result box into a new file named after the time of the
// click, in the folder `folder` chooses at that moment; the downloads run as
// jobs (DownloadJobs), each on a worker thread of its own, so the window
// stays usable and further clicks start further downloads. Their figures
// reach the strip every 200 ms. Outcomes are reported on the UI thread in the
// order the downloads finished, one at a time: a message box (none for a
// stopped download), then, once it is closed, the button's caption and
// finished().
//
// A result box of several lines, each an http or https address, is a list:
// one click starts a download for each line, under the click's name made
// distinct ("21_05_07.mp4", "21_05_07 (2).mp4"...; names already taken in
// the folder are passed over), and the list reports as one download once
// its last one ended: "下载成功" when every one not stopped was saved, an
// "Error" box naming every failure in its details when any failed, no box
// when all were stopped.
class DownloadCommand : public QObject {
    Q_OBJECT
public:
    // `options` carries the certificate file, stall limit and redirect bound;
    // its cancel token and progress callback are replaced per download.
    DownloadCommand(DownloadView& view, MessageSink& messages, SaveFolder folder,
                    TimeOfDayClock clock, DownloadOptions options,
                    QLocale locale = QLocale::system(), QObject* parent = nullptr);
    ~DownloadCommand() override; // cancels and waits like cancelAll(), reporting nothing

    void click();
    // Stops the running downloads at the user's request: each leaves no file,
    // shows no box, and its caption reads "下载已停止".
    void stop();
    // The same for one download (the strip's menu names each).
    void stop(DownloadId id);
    // Stops every running download within a second, waits for them, and
    // leaves no temporary file; they report no outcome.
    void cancelAll();
    int running() const { return jobs_.running(); }
    // The engine the downloads run on, which other transfers may share.
    DownloadEngine& engine() { return jobs_.engine(); }

signals:
    // After the outcome box was closed (a stop shows none) and the caption
    // set; `path` is the file written, empty on failure or stop.
    void finished(bool ok, const QString& path);

private:
    // The downloads one click on a list started, in the list's order.
    struct Batch {
        struct Entry {
            QString name;    // the file name it was started under
            QString address; // as the result box held it
            enum class State { Running, Saved, Failed, Stopped } state = State::Running;
            QString pathOrReason; // the file written, or why it failed
        };
        QString folderPath;
        std::vector<Entry> entries;
        int running = 0;
    };
    struct Outcome {
        enum class Kind { Saved, Failed, Stopped };
        Kind kind = Kind::Failed;
        SaveFolder::Kind folder = SaveFolder::Kind::Program;
        QString path;                       // the file written; of a list, its last one
        QString reason;                     // why it failed, for the box's detailed text
        std::shared_ptr<const Batch> batch; // set when a whole list ended
    };
    struct BatchMember {
        std::shared_ptr<Batch> batch;
        std::size_t entry = 0;
    };
    void startList(const std::vector<QUrl>& addresses, const QString& path,
                   const SaveFolder::Choice& where);
    void complete(const DownloadJobs::End& end);
    // Files the end under its list; true when it belongs to one.
    bool completeInList(const DownloadJobs::End& end, const QString& reason);
    static Outcome listOutcome(std::shared_ptr<const Batch> batch, SaveFolder::Kind folder);
    void showListOutcome(const Outcome& outcome);
    void reportOutcomes();
    void reportProgress();

    DownloadView& view_;
    MessageSink& messages_;
    SaveFolder folder_;
    TimeOfDayClock clock_;
    QLocale locale_;
    QTimer progressTimer_;
    DownloadJobs jobs_;
    std::deque<Outcome> outcomes_;                  // finished, not yet reported
    std::map<DownloadId, BatchMember> listMembers_; // running downloads of lists
    bool reporting_ = false;                        // a box of ours is open
};

} // namespace zubrik
