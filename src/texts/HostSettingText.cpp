#include "texts/HostSettingText.h"

namespace zubrik {

QString hostSettingText(const HostSettingProblem& problem) {
    switch (problem.kind) {
    case HostSettingProblem::Kind::UnreadableFile:
        return QStringLiteral("无法读取配置文件“%1”").arg(problem.file);
    case HostSettingProblem::Kind::MalformedFile:
        return QStringLiteral("配置文件“%1”的格式不正确").arg(problem.file);
    case HostSettingProblem::Kind::BadValue:
        break;
    }
    // One arg() for all places: a "%2" in a path or a value is then shown as
    // it is, not filled in by the next place's text.
    if (problem.fromOverride())
        return QStringLiteral("命令行选项 --%1-host 的值“%2”不是有效的主机名（可带端口）")
            .arg(problem.key, problem.value);
    return QStringLiteral("配置文件“%1”中 [hosts] 的 %2 值“%3”不是有效的主机名（可带端口）")
        .arg(problem.file, problem.key, problem.value);
}

} // namespace zubrik
