/*
 * Turns a Failure into the one-line Chinese reason a download failure shows. baseReason maps each
 * FailureKind to fixed words, filling in the HTTP status or the unwritable folder's detail; kinds
 * with no words of their own fall to a generic network-failure line. When the failure was retried,
 * downloadFailureReason appends the retry count. In that case every connection-break kind is
 * reported under one shared "broken several times" wording instead of its own.
 */
#include "DownloadFailureReason.h"

namespace zubrik {

namespace {

QString baseReason(const Failure& failure, SaveFolder::Kind folder) {
    switch (failure.kind) {
    // Cancelled and EndedOnPurpose read alike: both are shown as a cancelled download.
    case FailureKind::Cancelled:
    case FailureKind::EndedOnPurpose:
        return QStringLiteral("下载已取消");
    case FailureKind::Stalled:
        return QStringLiteral("服务器长时间没有发送数据");
    case FailureKind::TooLarge:
        return QStringLiteral("文件过大");
    case FailureKind::BadAddress:
        return QStringLiteral("视频地址格式不正确");
    case FailureKind::Scheme:
        return QStringLiteral("不支持的网址协议（只支持 http 和 https）");
    case FailureKind::InsecureRedirect:
        return QStringLiteral("服务器把下载转到了不加密的地址");
    case FailureKind::ResolveProxy:
        return QStringLiteral("无法解析代理服务器的名称");
    case FailureKind::Resolve:
        return QStringLiteral("无法解析服务器名称");
    case FailureKind::CannotConnect:
        return QStringLiteral("无法与服务器建立连接");
    case FailureKind::ConnectTimeout:
        return QStringLiteral("连接服务器超时");
    case FailureKind::Tls:
        return QStringLiteral("安全连接（TLS）建立失败");
    case FailureKind::Certificate:
        return QStringLiteral("服务器证书验证失败");
    case FailureKind::CaFile:
        return QStringLiteral("无法读取受信任的证书文件");
    case FailureKind::TooManyRedirects:
        return QStringLiteral("重定向次数过多");
    case FailureKind::NoReply:
        return QStringLiteral("服务器没有返回任何数据");
    case FailureKind::SendFailed:
    case FailureKind::ReceiveFailed:
    case FailureKind::CutShort:
        return QStringLiteral("连接中断");
    case FailureKind::UnreadableReply:
    case FailureKind::BadEncoding:
        return QStringLiteral("服务器的回复无法识别");
    case FailureKind::OutOfMemory:
        return QStringLiteral("内存不足");
    case FailureKind::HttpStatus:
        // failure.code holds the status here, so code 404 gives "服务器返回 HTTP 404".
        return QStringLiteral("服务器返回 HTTP %1").arg(failure.code);
    case FailureKind::RefusedContent:
        return QStringLiteral("服务器返回的是网页，不是视频");
    case FailureKind::CodedBody:
        return QStringLiteral("服务器发送的视频经过压缩编码，无法保存");
    case FailureKind::BadRange:
        return QStringLiteral("服务器无法从中断处继续发送");
    case FailureKind::BodyChanged:
        return QStringLiteral("下载期间服务器上的文件发生了变化");
    case FailureKind::EmptyBody:
        return QStringLiteral("服务器返回的文件是空的（0 字节）");
    case FailureKind::UnconfirmedEnd:
        return QStringLiteral("服务器没有告知文件大小，无法确认文件已完整下载");
    case FailureKind::FolderNotWritable:
        // The folder kind only picks the wording. failure.detail fills %1 after the choice, so
        // both wordings carry it.
        return (folder == SaveFolder::Kind::Program ? QStringLiteral("无法写入程序所在的文件夹：%1")
                                                    : QStringLiteral("无法写入下载文件夹：%1"))
            .arg(failure.detail);
    case FailureKind::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case FailureKind::FileIo:
        return QStringLiteral("无法写入文件");
    // These kinds have no download wording of their own; they leave the switch and get the generic
    // line after it.
    case FailureKind::Network:
    case FailureKind::Setup:
    case FailureKind::LibraryMissing:
    case FailureKind::EntryMissing:
    case FailureKind::UnsafeLibrary:
    case FailureKind::NotAShareLink:
    case FailureKind::IdMismatch:
    case FailureKind::NoVideoAddress:
        break;
    }
    return QStringLiteral("网络请求失败");
}

// The kinds that mean the connection broke or went quiet. After retries they are all reported as
// repeated breaks, not by the last attempt's kind.
bool isBreak(FailureKind kind) {
    return kind == FailureKind::ReceiveFailed || kind == FailureKind::SendFailed ||
           kind == FailureKind::CutShort || kind == FailureKind::Stalled ||
           kind == FailureKind::NoReply;
}

} // namespace

QString downloadFailureReason(const Failure& failure, SaveFolder::Kind folder) {
    // Zero or negative retries give the base reason alone, with no count.
    if (failure.retries <= 0)
        return baseReason(failure, folder);
    const QString retried = QStringLiteral("（已重试 %1 次）").arg(failure.retries);
    // ReceiveFailed with 3 retries gives "连接多次中断（已重试 3 次）". HttpStatus 503 with 2 retries gives
    // "服务器返回 HTTP 503（已重试 2 次）".
    if (isBreak(failure.kind))
        return QStringLiteral("连接多次中断") + retried;
    return baseReason(failure, folder) + retried;
}

} // namespace zubrik
