// The transfers of one multi run and the system's certificate store: its
// bundle is read once for all of them, not once per connection.
#include "platform/net/CurlMultiRun.h"
#include "support/ChildWithShim.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace zubrik;
using namespace zubrik::test;

namespace {

class DiscardingSink : public HttpSink {
public:
    Status reply(const HttpReplyInfo&) override { return success(); }
    Status body(const char*, std::size_t) override { return success(); }
};

// The CA bundle libcurl reads when none is given; empty when it has none.
QByteArray defaultCaBundle() {
    initCurlOnce();
    const std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    const char* bundle = nullptr;
    if (!easy || curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &bundle) != CURLE_OK ||
        bundle == nullptr)
        return {};
    return bundle;
}

constexpr int kConnections = 4;

} // namespace

// Several connections on one run, each checking the server's certificate
// against the system's store (which does not hold the tests' CA, so each
// fails there). A child process counts the bundle's opens through a shim.
TEST(CurlMultiRunTest, SystemBundleIsReadOncePerRun) {
    if (std::getenv("ZUBRIK_OPEN_LOG") != nullptr) {
        TestServer server;
        server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("unreachable", "text/plain");
        });
        server.start();
        HttpRequest request;
        request.url = server.url("/");
        TransferOptions options; // no CA file: the system's store
        DiscardingSink sink;
        std::vector<std::unique_ptr<HttpTransfer>> transfers;
        CurlMultiRun run{std::stop_token()};
        for (int i = 0; i < kConnections; ++i) {
            transfers.push_back(std::make_unique<HttpTransfer>(request, options, sink));
            run.add(*transfers.back());
        }
        int ended = 0;
        while (ended < kConnections) {
            for (const EndedTransfer& end : run.step(std::chrono::seconds(5))) {
                ++ended;
                ASSERT_FALSE(end.outcome.ok());
                EXPECT_EQ(end.outcome.kind(), FailureKind::Certificate)
                    << end.outcome.debugText().toStdString();
            }
        }
        return;
    }
    const QByteArray bundle = defaultCaBundle();
    if (bundle.isEmpty() || !QFile::exists(QString::fromLocal8Bit(bundle)))
        GTEST_SKIP() << "libcurl reads no CA bundle of the system's here";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("opens.log"));
    const ChildRun child = runInChildWithShim(
        "CurlMultiRunTest.SystemBundleIsReadOncePerRun", ZUBRIK_OPEN_LOG_LIBRARY,
        {"ZUBRIK_OPEN_LOG=" + log.toStdString(), "ZUBRIK_OPEN_WATCHED=" + bundle.toStdString()});
    ASSERT_TRUE(child.passed) << child.output;
    QFile opens(log);
    ASSERT_TRUE(opens.open(QIODevice::ReadOnly)) << "the bundle was never opened";
    EXPECT_EQ(opens.readAll().count("open\n"), 1) << "over " << kConnections << " connections";
}
