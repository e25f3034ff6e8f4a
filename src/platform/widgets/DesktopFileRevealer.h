#pragma once

#include "platform/FileRevealer.h"

namespace zubrik {

// Asks the session's file manager to show the file selected in its folder
// (org.freedesktop.FileManager1.ShowItems over D-Bus); where no file manager
// answers, opens the folder with the desktop's default handler (xdg-open);
// where that fails too, says so through `failed`.
class DesktopFileRevealer : public FileRevealer {
public:
    void reveal(const QString& path, std::function<void()> failed) override;
};

} // namespace zubrik
