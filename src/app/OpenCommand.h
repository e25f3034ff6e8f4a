#pragma once

#include "platform/UrlOpener.h"
#include "app/DownloadView.h"

namespace zubrik {

// The open button: hands the address in the result box to the desktop, or
// each address of a list (webAddressList) in turn. Only http and https
// addresses go out, since the box may hold whatever a server replied;
// anything else is quietly left alone, and so is a list with any line that
// is no such address: the download button reads the box the same way. Shows no box and
// changes no caption either way; a desktop with no browser to take the
// address is told to the view.
class OpenCommand {
public:
    OpenCommand(DownloadView& view, UrlOpener& opener);
    void click();

private:
    DownloadView& view_;
    UrlOpener& opener_;
};

} // namespace zubrik
