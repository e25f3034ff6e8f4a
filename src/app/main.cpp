#include "AppShutdown.h"
#include "Form1.h"
#include "MainWiring.h"
#include "StartUp.h"

#include "cli/CommandLine.h"

#include "platform/ProgramFolder.h"
#include "platform/SkinLibrary.h"
#include "platform/widgets/QtMessageSink.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char** argv) {
    // Before anything of the program's own runs: whether the folder it loads
    // code from is safe; Qt's plugins come from Qt's folder alone.
    const QString folder = zubrik::programFolder();
    // Any argument makes it the command line: no window, no skin module, no
    // display needed.
    if (argc > 1) {
        zubrik::keepQtPluginsOutOf(folder);
        return zubrik::cli::runCommandLine(argc, argv);
    }
    zubrik::SkinLibrary skin(folder);
    const zubrik::Status trusted = skin.trust();
    zubrik::keepQtPluginsOutOf(folder);

    QApplication app(argc, argv);

    // Qt's own texts (the OK of every message box among them) in Simplified Chinese.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    QApplication::setWindowIcon(zubrik::Form1::icon());

    zubrik::QtMessageSink messages;
    if (!zubrik::trustSkinModule(trusted, messages))
        return 1;

    zubrik::AppShutdown shutdown;
    // A logout, kill or lost display ends the program as its close box does.
    if (zubrik::Status watched = shutdown.watchOtherEnds(); !watched)
        qWarning("%s", qPrintable(watched.debugText()));
    zubrik::Form1 form;
    if (!zubrik::startUp(form, skin, messages))
        return 1;
    // Only for a window that shows: the downloads' start-up work begins with it.
    zubrik::WiringOptions options;
    options.hostFiles = zubrik::HostFiles::standard();
    zubrik::MainWiring wiring(form, messages, shutdown, std::move(options));
    // From now on every box is modal over the window.
    messages.setParent(&form);
    return QApplication::exec();
}
