#include "Module1.h"

#include "platform/CurlMultiRun.h"
#include "platform/HttpTransfer.h"
#include "platform/PartFile.h"
#include "retrieve/PageSniff.h"

#include <optional>

namespace zubrik::Module1 {

namespace {

// The agent the download has always announced, and always a fresh copy from
// the server, never one a cache kept.
const QList<QByteArray> kDownloadHeaders = {"User-Agent: VB OpenUrl", "Cache-Control: no-cache",
                                            "Pragma: no-cache"};

// Holds the first bytes of the body until they show it is no web page, and
// only then creates the temporary file, so a refused body never reaches disk.
class BodyWriter : public HttpSink {
public:
    BodyWriter(const QString& path, const DownloadOptions& options)
        : path_(path), options_(options) {}

    Status reply(const HttpReplyInfo& info) override {
        if (info.status < 200 || info.status > 299)
            return fail(FailureKind::HttpStatus, {}, info.status);
        if (isPageContentType(info.contentType))
            return fail(FailureKind::RefusedContent, QString::fromLatin1(info.contentType));
        total_ = info.contentLength;
        return success();
    }

    Status body(const char* data, std::size_t size) override {
        received_ += static_cast<std::int64_t>(size);
        if (options_.progress)
            options_.progress(received_, total_);
        if (file_)
            return file_->write(data, size);
        head_.append(data, static_cast<qsizetype>(size));
        return head_.size() < kPageSniffLength ? success() : open();
    }

    // After the whole body arrived (possibly none at all).
    Result<QString> finish() {
        if (!file_) {
            if (Status opened = open(); !opened)
                return opened.failure();
        }
        return file_->commit();
    }

private:
    Status open() {
        if (looksLikePageStart(head_))
            return fail(FailureKind::RefusedContent);
        Result<PartFile> created = PartFile::createFor(path_);
        if (!created)
            return created.failure();
        file_.emplace(std::move(created).value());
        Status written = file_->write(head_.constData(), static_cast<std::size_t>(head_.size()));
        head_ = QByteArray();
        return written;
    }

    const QString& path_;
    const DownloadOptions& options_;
    std::optional<PartFile> file_; // its destructor removes an unfinished file
    QByteArray head_;
    std::int64_t received_ = 0;
    std::int64_t total_ = -1;
};

} // namespace

Result<QString> DownloadFile(const QString& address, const QString& path,
                             const DownloadOptions& options) {
    if (address.isEmpty())
        return fail(FailureKind::BadAddress);
    HttpRequest request;
    request.url = address;
    request.headers = kDownloadHeaders;
    BodyWriter writer(path, options);
    HttpTransfer transfer(request, options, writer);
    if (Result<HttpReplyInfo> end = runTransfer(transfer, options.cancel); !end)
        return end.failure();
    return writer.finish();
}

bool DownloadFile(const QString& address, const QString& path) {
    return DownloadFile(address, path, DownloadOptions{}).ok();
}

} // namespace zubrik::Module1
