#include "Module1.h"

#include "platform/HttpStream.h"
#include "platform/PartFile.h"
#include "retrieve/PageSniff.h"

#include <optional>

namespace zubrik::Module1 {

namespace {

Status checkReply(const HttpReplyInfo& reply) {
    if (reply.status < 200 || reply.status > 299)
        return fail(QStringLiteral("the server answered with status %1").arg(reply.status));
    if (isPageContentType(reply.contentType))
        return fail(QStringLiteral("the server sent a page (%1), not a video")
                        .arg(QString::fromLatin1(reply.contentType)));
    return success();
}

// Holds the first bytes of the body until they show it is no web page, and
// only then creates the temporary file, so a refused body never reaches disk.
class BodyWriter {
public:
    BodyWriter(const QString& path, const DownloadOptions& options)
        : path_(path), options_(options) {}

    Status take(const HttpReplyInfo& reply, const char* data, std::size_t size) {
        if (Status ok = checkReply(reply); !ok)
            return ok;
        received_ += static_cast<std::int64_t>(size);
        if (options_.progress)
            options_.progress(received_, reply.contentLength);
        if (file_)
            return file_->write(data, size);
        head_.append(data, static_cast<qsizetype>(size));
        return head_.size() < kPageSniffLength ? success() : open();
    }

    // After the whole body arrived (possibly none at all).
    Result<QString> finish(const HttpReplyInfo& reply) {
        if (Status ok = checkReply(reply); !ok)
            return Failure{ok.reason()};
        if (!file_) {
            if (Status opened = open(); !opened)
                return Failure{opened.reason()};
        }
        return file_->commit();
    }

private:
    Status open() {
        if (looksLikePageStart(head_))
            return fail(QStringLiteral("the server sent a page, not a video"));
        Result<PartFile> created = PartFile::createFor(path_);
        if (!created)
            return Failure{created.reason()};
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
};

} // namespace

Result<QString> DownloadFile(const QString& address, const QString& path,
                             const DownloadOptions& options) {
    if (address.isEmpty())
        return fail(QStringLiteral("no address"));

    HttpStreamOptions http;
    http.common.caFile = options.caFile;
    http.common.maxRedirects = options.maxRedirects;
    http.userAgent = "VB OpenUrl";
    // Always a fresh copy from the server, never one a cache kept.
    http.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    http.stallLimit = options.stallLimit;
    http.cancel = options.cancel;

    BodyWriter writer(path, options);
    Result<HttpReplyInfo> reply = streamHttpGet(
        address, http, [&writer](const HttpReplyInfo& info, const char* data, std::size_t size) {
            return writer.take(info, data, size);
        });
    if (!reply)
        return Failure{reply.reason()};
    return writer.finish(reply.value());
}

bool DownloadFile(const QString& address, const QString& path) {
    return DownloadFile(address, path, DownloadOptions{}).ok();
}

} // namespace zubrik::Module1
