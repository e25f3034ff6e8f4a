#pragma once

#include <QString>

namespace zubrik {

// The folder that holds the running program's file, with every link resolved,
// as QCoreApplication::applicationDirPath() gives it; unlike that, it needs no
// application object, so it can be asked before anything else runs. Empty
// when the system does not tell.
QString programFolder();

// Keeps Qt from loading plugins out of `folder` (the program's own): Qt
// searches the folder of the program file after its own plugin folder, and a
// folder the program trusts to hold its skin module need not hold nothing
// else. Call before the application object is made; QT_PLUGIN_PATH, the
// user's own choice, still counts.
void keepQtPluginsOutOf(const QString& folder);

} // namespace zubrik
