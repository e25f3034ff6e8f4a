#include "FakeDownloadView.h"
#include "app/OpenCommand.h"

#include <gtest/gtest.h>

#include <QList>

#include <string>
#include <string_view>

using namespace std::string_view_literals;

namespace {

class RecordingOpener : public zubrik::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return works;
    }
    QList<QUrl> opened;
    bool works = true; // false: a desktop with no browser
};

struct Row {
    std::string_view text; // may hold a NUL
    const char* opened;    // nullptr: never handed over
};

} // namespace

// Only web addresses leave the program; nothing else reaches the desktop,
// whose handler would start local programs or files. The download button
// reads the box through the same reader, so these rows hold for it too.
TEST(OpenCommand, HandsOverOnlyWebAddresses) {
    const Row rows[] = {
        {"https://cdn.example.com/v/123.mp4?sig=a%2Fb&x=1",
         "https://cdn.example.com/v/123.mp4?sig=a%2Fb&x=1"},
        {"http://cdn.example.com/v.mp4", "http://cdn.example.com/v.mp4"},
        {"HTTPS://CDN.Example.com/V.mp4", "https://cdn.example.com/V.mp4"},
        {"  https://cdn.example.com/v.mp4\n", "https://cdn.example.com/v.mp4"},
        {"http://127.0.0.1:8080/v.mp4", "http://127.0.0.1:8080/v.mp4"},
        {"www.example.com", "http://www.example.com"},
        {"www.example.com/v.mp4", "http://www.example.com/v.mp4"},
        {"example.com:8080/v.mp4", "http://example.com:8080/v.mp4"},
        {"ftp.example.org/v.mp4", "http://ftp.example.org/v.mp4"},
        {"\t https://cdn.example.com/v.mp4 \r\n", "https://cdn.example.com/v.mp4"},
        // A control character inside: libcurl would stop at the NUL, the
        // desktop would get it encoded; neither may act on such text.
        {"http://host.example/shown\0/hidden"sv, nullptr},
        {"http://host.example/a\tb", nullptr},
        {"http://host.example/a\nb", nullptr},
        {"http://host.example/a\x1f"
         "b",
         nullptr},
        {"http://host.example/a\x7f"
         "b",
         nullptr},
        {"host.example/a\rb", nullptr},
        {"", nullptr},
        {"   \n", nullptr},
        {"/etc/passwd", nullptr},
        {"./run.sh", nullptr},
        {"~/video.mp4", nullptr},
        {"C:\\Windows\\notepad.exe", nullptr},
        {"\\\\server\\share\\v.mp4", nullptr},
        {"file:///etc/passwd", nullptr},
        {"FILE:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"data:text/html,<script>alert(1)</script>", nullptr},
        {"ftp://example.com/v.mp4", nullptr},
        {"mailto:someone@example.com", nullptr},
        {"smb://server/share", nullptr},
        {"vscode://file/etc/passwd", nullptr},
        {"//example.com/v.mp4", nullptr},
        {"http:/example.com", nullptr},
        {"https://", nullptr},
        {"http://exa mple.com/", nullptr},
        {"localhost", nullptr},
        {"出错，未获取到解析的URL地址！", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        zubrik::test::FakeDownloadView view;
        view.text = QString::fromUtf8(row.text.data(), static_cast<qsizetype>(row.text.size()));
        RecordingOpener opener;
        zubrik::OpenCommand command(view, opener);
        command.click();
        if (row.opened) {
            ASSERT_EQ(opener.opened.size(), 1);
            EXPECT_EQ(opener.opened.front().toString().toStdString(), row.opened);
        } else {
            EXPECT_TRUE(opener.opened.isEmpty()) << opener.opened.value(0).toString().toStdString();
        }
        EXPECT_TRUE(view.captions.isEmpty());
        EXPECT_TRUE(view.reports.isEmpty());
        EXPECT_EQ(view.noBrowser, 0);
    }
}

// A desktop that takes no address is told to the view, once per click; text
// that never went out (an empty box among it) says nothing, as before.
TEST(OpenCommand, NoBrowserIsToldOnlyForAnAddressHandedOver) {
    const struct {
        const char* text;
        bool desktopTakesIt;
        int told;
    } rows[] = {
        {"https://cdn.example.com/v.mp4", false, 1},
        {"https://cdn.example.com/v.mp4", true, 0},
        {"", false, 0},
        {"file:///etc/passwd", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        zubrik::test::FakeDownloadView view;
        view.text = QString::fromUtf8(row.text);
        RecordingOpener opener;
        opener.works = row.desktopTakesIt;
        zubrik::OpenCommand command(view, opener);
        command.click();
        EXPECT_EQ(view.noBrowser, row.told);
        EXPECT_TRUE(view.captions.isEmpty());
    }
}
