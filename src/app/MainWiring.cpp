#include "MainWiring.h"

#include "AppShutdown.h"
#include "Form1.h"

#include "platform/StalePartSweep.h"
#include "platform/widgets/DesktopUrlOpener.h"
#include "platform/widgets/InputHold.h"

#include <QCoreApplication>

namespace zubrik {

namespace {
QString folderOrProgramFolder(const QString& folder) {
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}
std::shared_ptr<UrlOpener> openerOrDesktop(std::shared_ptr<UrlOpener> opener) {
    return opener ? std::move(opener) : std::make_shared<DesktopUrlOpener>();
}
} // namespace

MainWiring::MainWiring(Form1& form, MessageSink& messages, AppShutdown& shutdown,
                       WiringOptions options)
    : webRequest_(messages, std::move(options.web)),
      parse_(form, messages, std::move(options.hosts), std::cref(webRequest_)),
      opener_(openerOrDesktop(std::move(options.opener))), open_(form, *opener_),
      download_(form, messages, folderOrProgramFolder(options.programFolder),
                std::move(options.clock), std::move(options.download)) {
    // Best effort: a folder that cannot be read fails the downloads' own way later.
    [[maybe_unused]] const Result<int> swept =
        sweepStaleParts(folderOrProgramFolder(options.programFolder));
    // Input made while a parse waits, its boxes included, takes effect once
    // the whole parse has ended, in the order made.
    form.setCommandHandlers(
        [this] {
            const InputHold hold;
            parse_.run();
        },
        [this] { open_.click(); }, [this] { download_.click(); });
    // Closing ends the program at once; running downloads are stopped first
    // so that no temporary file is left behind.
    shutdown.addCleanup([this] { download_.cancelAll(); });
    form.setUnloadHandler([&shutdown] { shutdown.endProgram(); });
}

} // namespace zubrik
