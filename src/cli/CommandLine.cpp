/*
 * Parses the arguments into a ParsedCommandLine and, in runCommandLine, acts on it. Help and
 * version text go to standard output and usage problems to standard error, while a Run request
 * goes to CommandLineRun, whose event loop gives the exit status. The checks run in a fixed order
 * and return at the first problem, so each run reports at most one problem. Every batch file is
 * read in full before any link is resolved.
 */
#include "cli/CommandLine.h"

#include "cli/CommandLineRun.h"
#include "cli/ExitStatus.h"
#include "cli/LinkList.h"
#include "cli/TerminalBlock.h"
#include "texts/HostSettingText.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <unistd.h>
#include <variant>

namespace zubrik::cli {

namespace {

// A Usage result carries only the message; its request stays default.
ParsedCommandLine usage(QString what) {
    return {ParsedCommandLine::Action::Usage, std::move(what), {}};
}

// The text of a batch file, or why it cannot be read.
Result<QString> readBatchFile(const QString& name) {
    QFile file(name);
    // The name "-" opens the process's standard input, never a file of that name.
    const bool fromStdin = name == QLatin1String("-");
    if (!(fromStdin ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly)))
        return fail(FailureKind::FileIo, file.errorString());
    const QByteArray bytes = file.readAll();
    // A read error after a successful open is also a failure, so a partly read file is not taken
    // as its whole text.
    if (file.error() != QFileDevice::NoError)
        return fail(FailureKind::FileIo, file.errorString());
    return QString::fromUtf8(bytes);
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments, const HostFiles& hostFiles) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "解析短视频分享链接：打印视频地址，或把视频下载到文件。不带任何参数运行时打开窗口。"));
    const QCommandLineOption printUrl(
        QStringLiteral("print-url"),
        QStringLiteral("解析每个链接，在标准输出上按给出的顺序逐行打印视频地址。"));
    const QCommandLineOption download(
        QStringLiteral("download"),
        QStringLiteral("解析并下载每个链接的视频，文件以内容 ID 命名（如 6722937568188438787.mp4），"
                       "已有同名文件时另取名（如 6722937568188438787 (2).mp4），从不覆盖。"));
    const QCommandLineOption outputDir(
        QStringLiteral("output-dir"),
        QStringLiteral("把下载的文件保存到文件夹 DIR（默认：当前文件夹）。"), QStringLiteral("DIR"));
    const QCommandLineOption batchFile(
        {QStringLiteral("a"), QStringLiteral("batch-file")},
        QStringLiteral("从文件 FILE 读取链接，每行一个，跳过空行和以 # 开头的行；- 表示标准输入。"),
        QStringLiteral("FILE"));
    const QCommandLineOption itemHost(
        QStringLiteral("item-host"),
        QStringLiteral("本次运行使用的 item 服务主机（可带端口），优先于配置文件。"),
        QStringLiteral("HOST"));
    const QCommandLineOption feedHost(
        QStringLiteral("feed-host"),
        QStringLiteral("本次运行使用的 feed 服务主机（可带端口），优先于配置文件。"),
        QStringLiteral("HOST"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("显示此帮助并退出。"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("显示版本并退出。"));
    parser.addOptions(
        {printUrl, download, outputDir, batchFile, itemHost, feedHost, help, version});
    // Value names in ASCII: the help's columns are aligned by characters,
    // and a Chinese character takes two columns.
    parser.addPositionalArgument(QStringLiteral("LINK"), QStringLiteral("分享链接，可给多个。"),
                                 QStringLiteral("[LINK…]"));

    // Unknown options and options missing their value end here, with the parser's own error text.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // Once the arguments parse, help is checked before version, and both before every other check;
    // for example "--help --download" with no link prints the help.
    if (parser.isSet(help))
        return {ParsedCommandLine::Action::Help, parser.helpText(), {}};
    if (parser.isSet(version))
        return {ParsedCommandLine::Action::Version,
                QStringLiteral("zubrik ") + QStringLiteral(ZUBRIK_VERSION), {}};

    CliRequest request;
    // Exactly one mode is allowed: both flags set and neither set are each a usage error, and the
    // text says which case it was.
    if (parser.isSet(printUrl) == parser.isSet(download))
        return usage(parser.isSet(printUrl)
                         ? QStringLiteral("--print-url 和 --download 只能选一个")
                         : QStringLiteral("请给出 --print-url 或 --download"));
    request.mode = parser.isSet(download) ? CliRequest::Mode::Download : CliRequest::Mode::PrintUrl;
    // Checked before the hosts and links, so this problem is reported even when no link is given.
    if (parser.isSet(outputDir) && request.mode != CliRequest::Mode::Download)
        return usage(QStringLiteral("--output-dir 只能与 --download 一起使用"));

    HostOverrides overrides;
    if (parser.isSet(itemHost))
        overrides.item = parser.value(itemHost);
    if (parser.isSet(feedHost))
        overrides.feed = parser.value(feedHost);
    // A host setting problem, whether from the host files or from --item-host/--feed-host, ends
    // the parse as a usage error worded by hostSettingText.
    HostsOrProblem hosts = loadServiceHosts(hostFiles, ServiceHosts::builtIn(), overrides);
    if (const auto* problem = std::get_if<HostSettingProblem>(&hosts))
        return usage(hostSettingText(*problem));
    request.hosts = std::get<ServiceHosts>(std::move(hosts));

    // Positional links come first, then each batch file's links in the order the files were named;
    // -a may be given more than once.
    request.links = parser.positionalArguments();
    for (const QString& name : parser.values(batchFile)) {
        const Result<QString> text = readBatchFile(name);
        if (!text.ok())
            return usage(QStringLiteral("无法读取批量文件“%1”：%2")
                             .arg(name == QLatin1String("-") ? QStringLiteral("标准输入") : name,
                                  text.failure().detail));
        request.links << linksOfBatchText(text.value());
    }
    // Checked after both sources, so a batch file that yields no links and no positional link
    // still counts as no link.
    if (request.links.isEmpty())
        return usage(QStringLiteral("没有给出分享链接"));

    if (request.mode == CliRequest::Mode::Download) {
        // The folder must already exist; it is checked here and not created, and print mode never
        // looks at it.
        request.outputDir = parser.isSet(outputDir) ? parser.value(outputDir) : QDir::currentPath();
        if (!QFileInfo(request.outputDir).isDir())
            return usage(QStringLiteral("输出文件夹“%1”不存在或不是文件夹").arg(request.outputDir));
    }
    return {ParsedCommandLine::Action::Run, {}, std::move(request)};
}

int runCommandLine(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Qt's own texts (the parser's usage line and its errors) in Simplified
    // Chinese, as the window has them.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    const ParsedCommandLine parsed =
        parseCommandLine(QCoreApplication::arguments(), HostFiles::standard());
    switch (parsed.action) {
    case ParsedCommandLine::Action::Help:
        // The help text goes out as it is, while the version line below gets a newline added.
        writeAll(STDOUT_FILENO, parsed.text.toUtf8());
        return kExitAllDone;
    case ParsedCommandLine::Action::Version:
        writeAll(STDOUT_FILENO, parsed.text.toUtf8() + '\n');
        return kExitAllDone;
    case ParsedCommandLine::Action::Usage:
        writeAll(STDERR_FILENO, QStringLiteral("zubrik: %1\n用 zubrik --help 查看用法。\n")
                                    .arg(parsed.text)
                                    .toUtf8());
        return kExitUsage;
    case ParsedCommandLine::Action::Run:
        break;
    }
    // Progress figures are drawn only when standard error is a terminal; otherwise failures go to
    // standard error as plain lines.
    CommandLineRun run(parsed.request, ::isatty(STDERR_FILENO) == 1);
    return run.exec();
}

} // namespace zubrik::cli
