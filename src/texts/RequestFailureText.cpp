/*
 * Puts a failed web request into words for the request box. A fixed table maps each failure kind
 * to Chinese text, and any unlisted kind falls to the table's last row. The layer below's detail,
 * when present, is appended in full-width brackets. TooLarge instead fills its size limit, taken
 * from failure.code, into its text.
 */
#include "RequestFailureText.h"

#include <array>
#include <utility>

namespace zubrik {

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Whole mebibytes print as MiB, anything else as raw bytes. 8,388,608 gives "8 MiB" and 1000 gives
// "1000 字节"; zero or a negative value never takes MiB.
QString sizeText(qint64 bytes) {
    if (bytes > 0 && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    return QStringLiteral("%1 字节").arg(bytes);
}

// The words for each kind a request can fail with; any other kind reads as
// the last row.
constexpr std::array<std::pair<FailureKind, const char*>, 23> kTexts = {{
    {FailureKind::Scheme, "不支持的网址协议（只支持 http 和 https）"},
    {FailureKind::InsecureRedirect, "服务器把请求转到了不加密的地址"},
    {FailureKind::BadAddress, "网址格式不正确"},
    {FailureKind::ResolveProxy, "无法解析代理服务器的名称"},
    {FailureKind::Resolve, "无法解析服务器名称"},
    {FailureKind::CannotConnect, "无法与服务器建立连接"},
    {FailureKind::ConnectTimeout, "连接服务器超时"},
    {FailureKind::Tls, "安全连接（TLS）建立失败"},
    {FailureKind::Certificate, "服务器证书验证失败"},
    {FailureKind::CaFile, "无法读取受信任的证书文件"},
    {FailureKind::TooManyRedirects, "重定向次数过多"},
    {FailureKind::NoReply, "服务器没有返回任何数据"},
    {FailureKind::SendFailed, "发送数据失败"},
    {FailureKind::ReceiveFailed, "接收数据失败"},
    {FailureKind::CutShort, "接收的数据不完整"},
    {FailureKind::UnreadableReply, "服务器的回复无法识别"},
    {FailureKind::BadEncoding, "服务器返回的数据无法解码"},
    {FailureKind::OutOfMemory, "内存不足"},
    {FailureKind::Stalled, "等待服务器数据超时"},
    {FailureKind::Cancelled, "请求已取消"},
    {FailureKind::Setup, "无法准备网络请求"},
    {FailureKind::TooLarge, "服务器返回的数据过大（超过 %1）"},
    {FailureKind::Network, "网络请求失败"},
}};

} // namespace

QString requestFailureText(const Failure& failure) {
    // Starts from the last row, so a kind not in the table reads as a generic network failure. The
    // scan has no early exit, so a kind listed twice would take its later row.
    const char* words = kTexts.back().second;
    for (const auto& [kind, text] : kTexts) {
        if (kind == failure.kind)
            words = text;
    }
    QString text = QString::fromUtf8(words);
    // Returns before the detail step, so a TooLarge failure never shows its detail.
    if (failure.kind == FailureKind::TooLarge)
        return text.arg(sizeText(failure.code));
    if (!failure.detail.isEmpty())
        text += QStringLiteral("（%1）").arg(failure.detail);
    return text;
}

} // namespace zubrik
