// The words for each problem with the hosts' settings, exactly as the window
// and the command line show them.

#include "texts/HostSettingText.h"

#include <gtest/gtest.h>

using namespace zubrik;
using Kind = HostSettingProblem::Kind;

namespace {

// An empty file path stands for a value given on the command line. The text then names the option
// "--<name>-host", as in "--item-host", instead of the file and its [hosts] section.
TEST(HostSettingText, EachProblem) {
    const QString conf = QStringLiteral("/home/u/.config/zubrik/zubrik.conf");
    struct Row {
        HostSettingProblem problem;
        QString text;
    };
    // An empty value still yields the quotes “”. The two file-level kinds carry no name or value,
    // and their text names only the path.
    const Row rows[] = {
        {{Kind::BadValue, conf, QStringLiteral("item"), QStringLiteral("https://x")},
         QStringLiteral("配置文件“/home/u/.config/zubrik/zubrik.conf”中 [hosts] 的 item "
                        "值“https://x”不是有效的主机名（可带端口）")},
        {{Kind::BadValue, {}, QStringLiteral("item"), QStringLiteral("a,b")},
         QStringLiteral("命令行选项 --item-host 的值“a,b”不是有效的主机名（可带端口）")},
        {{Kind::BadValue, {}, QStringLiteral("feed"), QString()},
         QStringLiteral("命令行选项 --feed-host 的值“”不是有效的主机名（可带端口）")},
        {{Kind::UnreadableFile, conf, {}, {}},
         QStringLiteral("无法读取配置文件“/home/u/.config/zubrik/zubrik.conf”")},
        {{Kind::MalformedFile, QStringLiteral("/etc/xdg/zubrik/zubrik.conf"), {}, {}},
         QStringLiteral("配置文件“/etc/xdg/zubrik/zubrik.conf”的格式不正确")},
        // Place markers in what the user wrote are shown, not filled in.
        {{Kind::BadValue, QStringLiteral("/tmp/%2/zubrik.conf"), QStringLiteral("feed"),
          QStringLiteral("%1:%3")},
         QStringLiteral("配置文件“/tmp/%2/zubrik.conf”中 [hosts] 的 feed "
                        "值“%1:%3”不是有效的主机名（可带端口）")},
        {{Kind::BadValue, {}, QStringLiteral("item"), QStringLiteral("%1")},
         QStringLiteral("命令行选项 --item-host 的值“%1”不是有效的主机名（可带端口）")},
    };
    // The last two rows put "%1", "%2" and "%3" into the path and value and expect them back as
    // written. The text must not fill user input in as place markers.
    for (const Row& row : rows)
        EXPECT_EQ(hostSettingText(row.problem).toStdString(), row.text.toStdString());
}

} // namespace
