#pragma once

#include "platform/FileRevealer.h"
#include "platform/UrlOpener.h"
#include "app/ParseCommand.h"
#include "app/ParseListCommand.h"
#include "resolve/HostSettings.h"
#include "resolve/ServiceHosts.h"
#include "app/WebRequest.h"
#include "app/DownloadCommand.h"
#include "app/OpenCommand.h"
#include "retrieve/SaveFolder.h"

#include <QObject>

#include <memory>
#include <optional>
#include <thread>

namespace zubrik {

class AppShutdown;
class Form1;
class MessageSink;

// What differs between the real program and a test of the whole window.
struct WiringOptions {
    ServiceHosts hosts = ServiceHosts::builtIn();
    // Where the hosts are read before each parse, over `hosts` as the
    // defaults; unset: `hosts` as they are.
    std::optional<HostFiles> hostFiles;
    WebRequestOptions web;
    QString programFolder;  // where downloads land; empty: SaveFolder::ofProgram decides
    QString downloadFolder; // where they land when that cannot be written; empty: the desktop's
    TimeOfDayClock clock = systemTimeOfDay;
    DownloadOptions download;
    std::shared_ptr<UrlOpener> opener;      // null: the desktop's default handler
    std::shared_ptr<FileRevealer> revealer; // null: the desktop's file manager
};

// Connects the window's buttons, its download strip and its closing to the
// commands. Once the event loop runs (the window shown) it clears the
// download folders of temporary files that ended programs left, and sets up
// the HTTP core off the UI thread. Lives as long as the window. It holds no
// rule of its own: where files go is SaveFolder's, told only how the program
// was built (its install layout).
class MainWiring {
public:
    MainWiring(Form1& form, MessageSink& messages, AppShutdown& shutdown,
               WiringOptions options = {});

    DownloadCommand& downloads() { return download_; }

private:
    // The hosts for the parse about to run, read from the files when there
    // are files; false after a box said what is wrong with them.
    bool readHosts(MessageSink& messages);
    static WebRequestOptions onTheEngine(WebRequestOptions web, MainWiring& wiring);

    const ServiceHosts defaultHosts_;
    const std::optional<HostFiles> hostFiles_;
    WebRequest webRequest_;
    ParseCommand parse_;
    ParseListCommand parseList_; // a pasted list of links, before parse_ reads it as one
    std::shared_ptr<UrlOpener> opener_;
    std::shared_ptr<FileRevealer> revealer_;
    OpenCommand open_;
    const SaveFolder saveFolder_; // where downloads land, and what the start-up sweep clears
    DownloadCommand download_;
    std::jthread networkSetUp_;
    QObject afterShown_; // the deferred start-up work goes with this object
};

} // namespace zubrik
