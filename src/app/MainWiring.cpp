#include "MainWiring.h"

#include "AppShutdown.h"
#include "Form1.h"

#include "platform/StalePartSweep.h"
#include "platform/widgets/DesktopFileRevealer.h"
#include "platform/widgets/DesktopUrlOpener.h"
#include "platform/widgets/InputHold.h"
#include "texts/HostSettingText.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <variant>

namespace zubrik {

namespace {
#ifdef ZUBRIK_PACKAGED
constexpr SaveFolder::Layout kLayout = SaveFolder::Layout::Package;
#else
constexpr SaveFolder::Layout kLayout = SaveFolder::Layout::SelfContained;
#endif
SaveFolder saveFolderOf(const WiringOptions& options) {
    if (!options.programFolder.isEmpty())
        return SaveFolder(options.programFolder, options.downloadFolder);
    return SaveFolder::ofProgram(kLayout, QCoreApplication::applicationDirPath(),
                                 options.downloadFolder);
}
std::shared_ptr<UrlOpener> openerOrDesktop(std::shared_ptr<UrlOpener> opener, Form1& form) {
    if (opener)
        return opener;
    // The desktop may find out only later that it has no browser.
    return std::make_shared<DesktopUrlOpener>([window = QPointer<Form1>(&form)] {
        if (window)
            window->showNoBrowser();
    });
}
} // namespace

// The API request runs on the downloads' engine, so that its connection
// shares their certificate store and TLS sessions (the engine exists by the
// time a parse runs).
WebRequestOptions MainWiring::onTheEngine(WebRequestOptions web, MainWiring& wiring) {
    if (!web.runner)
        web.runner = [&wiring](const HttpRequest& request, const HttpExchangeOptions& options) {
            return wiring.download_.engine().exchange(request, options);
        };
    return web;
}

bool MainWiring::readHosts(MessageSink& messages) {
    if (!hostFiles_)
        return true;
    // Read at each parse, so an edit of the file needs no restart.
    HostsOrProblem read = loadServiceHosts(*hostFiles_, defaultHosts_);
    if (const auto* problem = std::get_if<HostSettingProblem>(&read)) {
        messages.show(hostSettingText(*problem), QStringLiteral("错误"), BoxStyle::Plain);
        return false;
    }
    const ServiceHosts& hosts = std::get<ServiceHosts>(read);
    parseList_.setHosts(hosts);
    parse_.setHosts(hosts);
    return true;
}

namespace {
std::shared_ptr<FileRevealer> revealerOrDesktop(std::shared_ptr<FileRevealer> revealer) {
    return revealer ? std::move(revealer) : std::make_shared<DesktopFileRevealer>();
}
} // namespace

MainWiring::MainWiring(Form1& form, MessageSink& messages, AppShutdown& shutdown,
                       WiringOptions options)
    : defaultHosts_(options.hosts), hostFiles_(std::move(options.hostFiles)),
      webRequest_(messages, onTheEngine(std::move(options.web), *this)),
      parse_(form, messages, options.hosts, std::cref(webRequest_)),
      parseList_(form, messages, std::move(options.hosts),
                 [this](const QString& method, const QString& url, const QString& body) {
                     return webRequest_.fetch(method, url, body);
                 }),
      opener_(openerOrDesktop(std::move(options.opener), form)),
      revealer_(revealerOrDesktop(std::move(options.revealer))), open_(form, *opener_),
      saveFolder_(saveFolderOf(options)),
      download_(form, messages, saveFolder_, std::move(options.clock),
                std::move(options.download)) {
    // Not needed for the first frame, so it waits for the event loop; on the
    // UI thread, so it is over before a click can start a download. Best
    // effort: a folder that cannot be read fails the downloads' own way later.
    QTimer::singleShot(0, &afterShown_, [this] {
        for (const QString& folder : saveFolder_.folders())
            [[maybe_unused]] const Result<int> swept = sweepStaleParts(folder);
        // Loading libcurl and its libraries takes longer than the window
        // takes to show: not before it, and not on the first click either.
        if (!networkSetUp_.joinable())
            networkSetUp_ = std::jthread([] { WebRequest::prepare(); });
    });
    // The sample link on the host the user's settings name, when they can be read.
    if (hostFiles_) {
        const HostsOrProblem read = loadServiceHosts(*hostFiles_, defaultHosts_);
        if (const auto* hosts = std::get_if<ServiceHosts>(&read))
            form.useSampleHost(hosts->item);
    }
    // Input made while a parse waits, its boxes included, takes effect once
    // the whole parse has ended, in the order made.
    form.setCommandHandlers(
        [this, &messages] {
            const InputHold hold;
            if (readHosts(messages) && !parseList_.run())
                parse_.run();
        },
        [this] { open_.click(); }, [this] { download_.click(); });
    form.setDownloadStopOneHandler([this](DownloadId id) { download_.stop(id); });
    form.setDownloadStripHandlers([this] { download_.stop(); },
                                  [this, &form](const QString& path) {
                                      revealer_->reveal(path, [window = QPointer<Form1>(&form)] {
                                          if (window)
                                              window->showNoFileManager();
                                      });
                                  });
    // Closing ends the program at once; running downloads are stopped first
    // so that no temporary file is left behind.
    shutdown.addCleanup([this] { download_.cancelAll(); });
    form.setUnloadHandler([&shutdown] { shutdown.endProgram(); });
}

} // namespace zubrik
