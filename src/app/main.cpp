#include "AppShutdown.h"
#include "Form1.h"
#include "MainWiring.h"
#include "StartUp.h"

#include "platform/SkinLibrary.h"
#include "platform/widgets/QtMessageSink.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    // Qt's own texts (the OK of every message box among them) in Simplified Chinese.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    QApplication::setWindowIcon(zubrik::Form1::icon());

    zubrik::AppShutdown shutdown;
    // A logout, kill or lost display ends the program as its close box does.
    if (zubrik::Status watched = shutdown.watchOtherEnds(); !watched)
        qWarning("%s", qPrintable(watched.debugText()));
    zubrik::Form1 form;
    zubrik::QtMessageSink messages;
    zubrik::MainWiring wiring(form, messages, shutdown);

    zubrik::SkinLibrary skin(QCoreApplication::applicationDirPath());
    if (!zubrik::startUp(form, skin, messages))
        return 1;
    // From now on every box is modal over the window.
    messages.setParent(&form);
    return QApplication::exec();
}
