// The window reads the service hosts from the settings files before each
// parse: the files' host is the one a link is recognised by and the API is
// asked on, an edit needs no restart, and a bad value is one box naming the
// file and key, with no request made.
#include "app/AppShutdown.h"
#include "app/Form1.h"
#include "app/MainWiring.h"

#include "support/RecordingMessageSink.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace zubrik;
using namespace zubrik::test;

namespace {

// The one item ID both the share links and the canned API reply carry, so a parsed link and the
// reply's echoed ID always agree.
const QString kId = QStringLiteral("6722937568188438787");

QString itemLink(const QString& host) {
    return QStringLiteral("https://%1/item/%2?app_id=1").arg(host, kId);
}

QByteArray itemReply() {
    return "{\"data\":{\"item\":{\"item_id_str\":\"" + kId.toUtf8() +
           "\",\"origin_video_download\":{\"url_list\":[{\"url\":"
           "\"https://video.test/1.mp4\"}]}}}}";
}

} // namespace

class TestWindowHosts : public QObject {
    Q_OBJECT

    struct Window {
        // Holds both settings files; rewriting them between parses is how the tests check that
        // they are read again.
        QTemporaryDir folder;
        RecordingMessageSink messages;
        AppShutdown shutdown;
        Form1 form;
        // Filled only by the runner set in start, so its size counts the requests the window made.
        QStringList asked; // every API address requested
        // Declared last, so it is destroyed first, before the form, sink and shutdown object it
        // was built with.
        std::unique_ptr<MainWiring> wiring;

        QString userFile() const { return folder.filePath(QStringLiteral("user.conf")); }
        QString systemFile() const { return folder.filePath(QStringLiteral("system.conf")); }
        static void write(const QString& path, const QByteArray& text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        }
        // The built-in hosts apply where no file names a host; the user file comes before the
        // system file.
        void start() {
            WiringOptions options;
            options.hosts = {QStringLiteral("item.built.in"), QStringLiteral("feed.built.in")};
            options.hostFiles = HostFiles{userFile(), systemFile()};
            // Replaces the network: it records the address and answers 200 with itemReply, so
            // every request the window makes succeeds.
            options.web.runner = [this](const HttpRequest& request, const HttpExchangeOptions&) {
                asked << request.url;
                return Result<HttpReply>(HttpReply{200, itemReply()});
            };
            wiring = std::make_unique<MainWiring>(form, messages, shutdown, std::move(options));
        }
        // Types the link into Text1 and clicks Command1, the same path a user's parse takes.
        void parse(const QString& link) {
            form.Text1()->setText(link);
            QTest::mouseClick(form.Command1(), Qt::LeftButton);
        }
    };

private slots:
    void theFilesHostIsUsedAndReadAgainAtEachParse() {
        Window w;
        Window::write(w.systemFile(), "[hosts]\nitem = item.system.test\n");
        w.start();
        w.parse(itemLink(QStringLiteral("item.system.test")));
        QCOMPARE(w.messages.boxes, QList<ShownBox>{});
        QCOMPARE(w.asked.size(), 1);
        QVERIFY(w.asked[0].startsWith(QStringLiteral("https://item.system.test/bds/")));
        QCOMPARE(w.form.Text2()->toPlainText(), QStringLiteral("https://video.test/1.mp4"));

        // The user's file wins, read at the next parse.
        Window::write(w.userFile(), "[hosts]\nitem = item.user.test:8443\n");
        // The user file now names another item host, so a link on the system host is refused with
        // a box and no request is made.
        w.parse(itemLink(QStringLiteral("item.system.test")));
        QCOMPARE(w.messages.boxes.size(), 1);
        QCOMPARE(w.messages.boxes[0].text, QStringLiteral("请输入正确的需要解析地址"));
        // The port stays in both the recognised link and the API address.
        w.parse(itemLink(QStringLiteral("item.user.test:8443")));
        QCOMPARE(w.asked.size(), 2);
        QVERIFY(w.asked[1].startsWith(QStringLiteral("https://item.user.test:8443/bds/")));

        // A pasted list is recognised by the same hosts.
        w.parse(itemLink(QStringLiteral("item.user.test:8443")) + QLatin1Char('\n') +
                itemLink(QStringLiteral("item.user.test:8443")));
        // No new box, and one request per pasted line takes asked from 2 to 4.
        QCOMPARE(w.messages.boxes.size(), 1);
        QCOMPARE(w.asked.size(), 4);
        QVERIFY(w.asked[3].startsWith(QStringLiteral("https://item.user.test:8443/bds/")));
    }

    void aBadValueIsOneBoxNamingTheFileAndKey() {
        Window w;
        // The feed value carries a scheme and a slash, so it is no host and the whole parse stops.
        Window::write(w.userFile(), "[hosts]\nfeed = https://feed.test/\n");
        w.start();
        w.parse(itemLink(QStringLiteral("item.built.in")));
        QCOMPARE(w.asked, QStringList{});
        QCOMPARE(w.messages.boxes.size(), 1);
        const ShownBox box = w.messages.boxes[0];
        QCOMPARE(box.title, QStringLiteral("错误"));
        QVERIFY2(box.text.contains(w.userFile()) && box.text.contains(QStringLiteral("feed")) &&
                     box.text.contains(QStringLiteral("https://feed.test/")),
                 qPrintable(box.text));
        // Mended, the next parse goes through without a restart.
        Window::write(w.userFile(), "[hosts]\nfeed = feed.test\n");
        // The user file now sets only feed, and a link on the built-in item host is still
        // recognised and makes one request.
        w.parse(itemLink(QStringLiteral("item.built.in")));
        QCOMPARE(w.messages.boxes.size(), 1);
        QCOMPARE(w.asked.size(), 1);
    }

    void theSampleLinkIsOnTheFilesHost() {
        Window w;
        Window::write(w.userFile(), "[hosts]\nitem = item.user.test\n");
        w.start();
        // The sample link shown at start is built on the user file's item host, so the files are
        // already read when the window is constructed.
        QCOMPARE(w.form.Text1()->text(), Form1::sampleLink(QStringLiteral("item.user.test")));
    }
};

QTEST_MAIN(TestWindowHosts)
#include "tst_WindowHosts.moc"
