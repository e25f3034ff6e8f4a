#pragma once

#include <QString>

#include <functional>

namespace zubrik {

// Shows a file to the user in the desktop's file manager.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // `failed` runs, on the UI thread and perhaps later, when nothing on
    // the desktop could show the file or its folder.
    virtual void reveal(const QString& path, std::function<void()> failed) = 0;
};

} // namespace zubrik
