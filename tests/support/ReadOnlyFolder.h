#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zubrik::test {

// A temporary folder nobody may write to, for as long as this lives. Root
// writes anywhere, so for root the calling thread (and threads it starts
// meanwhile) also gives up the right to override file permissions.
class ReadOnlyFolder {
public:
    ReadOnlyFolder() {
        path_ = dir_.filePath(QStringLiteral("program"));
        QDir().mkpath(path_);
        ::chmod(QFile::encodeName(path_).constData(), 0555);
        if (::geteuid() == 0 && capget(saved_)) {
            __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
            lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            lowered_ = capset(lowered);
        }
    }
    ~ReadOnlyFolder() {
        if (lowered_)
            capset(saved_);
        ::chmod(QFile::encodeName(path_).constData(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    QString path() const { return path_; }
    // Whether a file really cannot be made there.
    bool holds() const {
        QFile probe(path_ + QStringLiteral("/probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
    static bool capget(__user_cap_data_struct (&data)[2]) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool capset(__user_cap_data_struct (&data)[2]) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    QTemporaryDir dir_;
    QString path_;
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

} // namespace zubrik::test
