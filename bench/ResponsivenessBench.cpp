// Window responsiveness: a 10 ms timer on the UI thread of the real window
// records the gaps between its ticks while (a) a download started with
// Command3 runs to its end and (b) a parse started with Command1 waits for a
// server that answers only after 3 s; as the reference, the same timer while
// the UI thread is idle for as long.
//
//   bench_responsiveness [download size in MiB, default 1024] [rounds, default 3]
//
// Downloads land in a temporary folder under $TMPDIR (default /tmp).
#include "app/AppShutdown.h"
#include "app/Form1.h"
#include "app/MainWiring.h"

#include "support/RecordingMessageSink.h"
#include "support/TestServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using zubrik::Form1;
using zubrik::MainWiring;
using zubrik::WiringOptions;
using zubrik::test::RecordingMessageSink;
using zubrik::test::TestServer;

namespace {

constexpr int kTickMs = 10;
constexpr std::size_t kPatternSize = 1024 * 1024;
const QString kVideo = QStringLiteral("https://video.example/v/6722937568188438787.mp4");

constexpr double kTargetMs = 30;

// CPU time used so far by the calling thread.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A precise 10 ms timer on the UI thread; every gap between two ticks (and
// from start() to the first tick) is kept, with the CPU time the UI thread
// itself used in it: a long gap with little CPU is the thread waiting (for a
// blocking call, or for the machine to run it), a long one with much CPU is
// work done on the UI thread.
class TickRecorder {
public:
    TickRecorder() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double cpu = threadCpuMs();
            gapsMs_.push_back(static_cast<double>(now - last_) / 1e6);
            cpuMs_.push_back(cpu - lastCpu_);
            last_ = now;
            lastCpu_ = cpu;
        });
    }
    void start() {
        gapsMs_.clear();
        cpuMs_.clear();
        clock_.start();
        last_ = 0;
        lastCpu_ = threadCpuMs();
        timer_.start();
    }
    void stop() {
        timer_.stop();
        elapsedMs_ = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    }
    // From start() to stop().
    double elapsedMs() const { return elapsedMs_; }
    const std::vector<double>& gaps() const { return gapsMs_; }
    const std::vector<double>& cpu() const { return cpuMs_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double lastCpu_ = 0;
    double elapsedMs_ = 0;
    std::vector<double> gapsMs_;
    std::vector<double> cpuMs_;
};

// The gaps of one kind of run, pooled over the rounds.
struct Figures {
    std::vector<double> gapsMs;
    std::vector<double> cpuMs;
    double ms = 0;

    void add(const TickRecorder& recorder) {
        gapsMs.insert(gapsMs.end(), recorder.gaps().begin(), recorder.gaps().end());
        cpuMs.insert(cpuMs.end(), recorder.cpu().begin(), recorder.cpu().end());
        ms += recorder.elapsedMs();
    }
    double longest() const {
        return gapsMs.empty() ? 0 : *std::max_element(gapsMs.begin(), gapsMs.end());
    }
    double percentile99() const {
        if (gapsMs.empty())
            return 0;
        std::vector<double> sorted = gapsMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    }
    long over(double limitMs) const {
        return std::count_if(gapsMs.begin(), gapsMs.end(),
                             [limitMs](double g) { return g > limitMs; });
    }
    double mostCpu() const {
        return cpuMs.empty() ? 0 : *std::max_element(cpuMs.begin(), cpuMs.end());
    }
};

void print(const char* what, const Figures& f) {
    std::printf("  %-38s longest gap %6.1f ms, 99th percentile %5.1f ms, %ld over %.0f ms "
                "(%zu ticks, %.1f s); most UI-thread CPU between two ticks %.1f ms\n",
                what, f.longest(), f.percentile99(), f.over(kTargetMs), kTargetMs, f.gapsMs.size(),
                f.ms / 1000, f.mostCpu());
}

// Serves events for `ms`. (QTest::qWait would sleep between its rounds.)
void spin(double ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The UI thread doing nothing but the timer, for `ms`.
void idleFor(TickRecorder& recorder, double ms) {
    recorder.start();
    spin(ms);
    recorder.stop();
}

std::string itemReply() {
    return QStringLiteral(R"({"status_code":0,"data":{"item":{"item_id_str":"6722937568188438787",)"
                          R"("origin_video_download":{"url_list":[{"url":"%1"}]}}}})")
        .arg(kVideo)
        .toStdString();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_responsiveness [download size in MiB] [rounds]\n");
        return 2;
    }
    const std::size_t size = static_cast<std::size_t>(mib) * 1024 * 1024;

    // The API answers after 3 s; the video comes over plain HTTP from one
    // buffer repeated (first byte 0, so it never passes for a web page).
    TestServer api;
    api.server().Get("/bds/webapi/item/detail/",
                     [](const httplib::Request&, httplib::Response& res) {
                         std::this_thread::sleep_for(std::chrono::seconds(3));
                         res.set_content(itemReply(), "application/json");
                     });
    api.start();
    auto pattern = std::make_shared<std::string>(kPatternSize, '\0');
    for (std::size_t i = 1; i < kPatternSize; ++i)
        (*pattern)[i] = static_cast<char>(i * 2654435761u >> 24);
    TestServer media(TestServer::Scheme::Http);
    media.server().Get("/video.mp4", [size, pattern](const httplib::Request&,
                                                     httplib::Response& res) {
        res.set_content_provider(
            size, "video/mp4",
            [size, pattern](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::size_t at = offset % kPatternSize;
                return sink.write(pattern->data() + at, std::min(kPatternSize - at, size - offset));
            });
    });
    media.start();

    QTemporaryDir folder;
    RecordingMessageSink messages;
    zubrik::AppShutdown shutdown;
    Form1 form;
    WiringOptions options;
    options.hosts = {QString::fromStdString(api.hostPort()),
                     QStringLiteral("localhost:%1").arg(api.port())};
    options.web.caFile = TestServer::caFile();
    options.programFolder = folder.path();
    MainWiring wiring(form, messages, shutdown, std::move(options));
    form.showCentred();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    TickRecorder recorder;
    idleFor(recorder, 500); // let the first paints and lazy set-up pass

    // Each round: the parse, the idle UI thread as long, the download, the
    // idle UI thread as long; so busy and idle see the same conditions.
    Figures parse, parseIdle, download, downloadIdle;
    const QString sample = Form1::sampleLink(QString::fromStdString(api.hostPort()));
    for (int round = 0; round < rounds; ++round) {
        // (b) The parse: the click returns once the reply is in.
        form.Text1()->setText(sample);
        form.Text2()->clear();
        recorder.start();
        spin(100);
        QTest::mouseClick(form.Command1(), Qt::LeftButton);
        spin(100);
        recorder.stop();
        parse.add(recorder);
        if (form.Text2()->toPlainText() != kVideo || !messages.boxes.isEmpty()) {
            std::fprintf(stderr, "the parse did not give the video address\n");
            return 1;
        }
        idleFor(recorder, recorder.elapsedMs());
        parseIdle.add(recorder);

        // (a) The download: runs until its outcome box is shown.
        form.Text2()->setPlainText(media.url("/video.mp4"));
        QEventLoop downloading;
        messages.onShow = [&downloading](const zubrik::test::ShownBox&) { downloading.quit(); };
        recorder.start();
        QTimer::singleShot(100, &form,
                           [&form] { QTest::mouseClick(form.Command3(), Qt::LeftButton); });
        downloading.exec();
        recorder.stop();
        download.add(recorder);
        if (messages.boxes.size() != 1 || form.Command3()->text() != QStringLiteral("下载成功")) {
            std::fprintf(stderr, "the download failed\n");
            return 1;
        }
        messages.boxes.clear();
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(folder.filePath(name));
        idleFor(recorder, recorder.elapsedMs());
        downloadIdle.add(recorder);
    }

    std::printf("UI thread, %d ms timer, real window (offscreen), %d rounds\n", kTickMs, rounds);
    print("(b) parse, server answers after 3 s:", parse);
    print("    idle, as long:", parseIdle);
    std::printf("  (a) download of %ld MiB took %.1f s on average (%.0f MB/s)\n", mib,
                download.ms / 1000 / rounds,
                static_cast<double>(size) * rounds / 1e3 / download.ms);
    print("(a) download:", download);
    print("    idle, as long:", downloadIdle);
    const double busy = std::max(parse.longest(), download.longest());
    const double idle = std::max(parseIdle.longest(), downloadIdle.longest());
    std::printf(
        "ratio longest gap busy/idle: %.2f (%.1f ms / %.1f ms; target: no gap above %.0f ms)\n",
        busy / idle, busy, idle, kTargetMs);
    return 0;
}
