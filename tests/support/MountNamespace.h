#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace zubrik::test {

// Whether a child can be run in a private mount namespace of its own (root,
// and `unshare` allowed here), so that files bound over system ones there
// are seen by it alone.
inline bool canMakeMountNamespace() {
    if (::geteuid() != 0)
        return false;
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"--mount", "--propagation", "private", "true"});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

} // namespace zubrik::test
