#include "texts/DownloadFailureReason.h"

#include <gtest/gtest.h>

using zubrik::Failure;
using zubrik::FailureKind;
using zubrik::SaveFolder;

namespace {

Failure failure(FailureKind kind, QString detail = {}, long code = 0, int retries = 0) {
    return Failure{kind, std::move(detail), code, retries};
}

} // namespace

// The lines the failure box's detailed text is promised to carry.
TEST(DownloadFailureReason, NamedReasons) {
    const std::pair<Failure, const char*> rows[] = {
        {failure(FailureKind::HttpStatus, {}, 404), "服务器返回 HTTP 404"},
        {failure(FailureKind::DiskFull, QStringLiteral("/d/a.mp4: No space"), 28), "磁盘空间不足"},
        {failure(FailureKind::FolderNotWritable, QStringLiteral("/opt/程序"), 13),
         "无法写入程序所在的文件夹：/opt/程序"},
        // Every kind of broken connection reads the same once retries ran out.
        {failure(FailureKind::CutShort, {}, 0, 5), "连接多次中断（已重试 5 次）"},
        {failure(FailureKind::Stalled, {}, 0, 5), "连接多次中断（已重试 5 次）"},
        {failure(FailureKind::ReceiveFailed, {}, 0, 3), "连接多次中断（已重试 3 次）"},
        {failure(FailureKind::NoReply, {}, 0, 5), "连接多次中断（已重试 5 次）"},
        {failure(FailureKind::HttpStatus, {}, 503, 5), "服务器返回 HTTP 503（已重试 5 次）"},
        {failure(FailureKind::EmptyBody), "服务器返回的文件是空的（0 字节）"},
        {failure(FailureKind::CodedBody, QStringLiteral("gzip")),
         "服务器发送的视频经过压缩编码，无法保存"},
        {failure(FailureKind::BodyChanged, {}, 206), "下载期间服务器上的文件发生了变化"},
        {failure(FailureKind::InsecureRedirect, QStringLiteral("http://cdn.example/v.mp4")),
         "服务器把下载转到了不加密的地址"},
    };
    for (const auto& [given, expected] : rows) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(zubrik::downloadFailureReason(given).toStdString(), std::string(expected));
    }
}

// A folder that cannot be written is named as the kind of folder it is;
// other reasons read the same whichever folder the file was to go to.
TEST(DownloadFailureReason, NamesTheKindOfFolder) {
    const Failure notWritable =
        failure(FailureKind::FolderNotWritable, QStringLiteral("/home/u/下载"), 13);
    EXPECT_EQ(zubrik::downloadFailureReason(notWritable, SaveFolder::Kind::Downloads).toStdString(),
              "无法写入下载文件夹：/home/u/下载");
    EXPECT_EQ(zubrik::downloadFailureReason(notWritable, SaveFolder::Kind::Program).toStdString(),
              "无法写入程序所在的文件夹：/home/u/下载");
    EXPECT_EQ(zubrik::downloadFailureReason(failure(FailureKind::DiskFull, {}, 28),
                                            SaveFolder::Kind::Downloads)
                  .toStdString(),
              "磁盘空间不足");
}
