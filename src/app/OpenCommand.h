#pragma once

#include "platform/UrlOpener.h"
#include "app/DownloadView.h"

namespace zubrik {

// The open button: hands the address in the result box to the desktop.
// Only http and https addresses go out, since the box may hold whatever a
// server replied; anything else is quietly left alone. Shows no box and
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
