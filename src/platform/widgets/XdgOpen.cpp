#include "XdgOpen.h"

#include <QProcess>
#include <QStandardPaths>

namespace zubrik {

bool startXdgOpen(const QString& target, std::function<void()> failed) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        return false;
    // Deletes itself once xdg-open has ended; what it prints is the
    // desktop's business, as the terminal shows it.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments({target});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int status, QProcess::ExitStatus how) {
                         if ((how != QProcess::NormalExit || status != 0) && failed)
                             failed();
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, failed](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return; // a crash or the like ends in finished()
                         if (failed)
                             failed();
                         process->deleteLater();
                     });
    process->start();
    return true;
}

} // namespace zubrik
