#include "AppShutdown.h"
#include "Form1.h"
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
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zubrik/zubrik.png")));

    zubrik::AppShutdown shutdown;
    zubrik::Form1 form;
    form.setUnloadHandler([&shutdown] { shutdown.endProgram(); });
    // The three commands are wired here with form.setCommandHandlers(...);
    // running downloads register their cleanup with shutdown.addCleanup(...).

    zubrik::SkinLibrary skin(QCoreApplication::applicationDirPath());
    zubrik::QtMessageSink messages;
    if (!zubrik::startUp(form, skin, messages))
        return 1;
    messages.setParent(&form);
    return QApplication::exec();
}
