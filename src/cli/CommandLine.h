#pragma once

#include "resolve/HostSettings.h"
#include "resolve/ServiceHosts.h"

#include <QString>
#include <QStringList>

namespace zubrik::cli {

// What one run of the command line is to do.
struct CliRequest {
    enum class Mode { PrintUrl, Download };
    Mode mode = Mode::PrintUrl;
    QStringList links; // the arguments', then each batch file's, in order
    QString outputDir; // Download: the folder files go to
    ServiceHosts hosts;
};

struct ParsedCommandLine {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Usage;
    // Help: the help text; Version: the version line; Usage: what is wrong,
    // naming the option, file or value.
    QString text;
    CliRequest request; // Run
};

// Reads `arguments` (the program's name first, as QCoreApplication gives
// them), the batch files they name ("-": standard input) and the hosts
// (`hostFiles` under the --item-host and --feed-host given). Needs a
// QCoreApplication, whose translator gives Qt's own texts.
ParsedCommandLine parseCommandLine(const QStringList& arguments, const HostFiles& hostFiles);

// Runs the command line in this process, which has no application object
// yet: parses, then resolves or downloads. Returns the exit status
// (cli/ExitStatus.h).
int runCommandLine(int argc, char** argv);

} // namespace zubrik::cli
