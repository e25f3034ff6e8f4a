#pragma once

#include "resolve/ServiceHosts.h"

#include <QString>

#include <optional>
#include <variant>

namespace zubrik {

// The configuration files the hosts are read from, the first winning key by
// key. An empty path stands for no file.
struct HostFiles {
    QString user;
    QString system;

    // $XDG_CONFIG_HOME/zubrik/zubrik.conf ($HOME/.config when that is unset,
    // empty or relative, as the XDG rules say) and /etc/xdg/zubrik/zubrik.conf.
    static HostFiles standard();
};

// Hosts given for this run only (the command line's --item-host and
// --feed-host); they win over both files.
struct HostOverrides {
    std::optional<QString> item;
    std::optional<QString> feed;
};

// Why the hosts could not be read; the words for it are in src/texts.
struct HostSettingProblem {
    enum class Kind {
        UnreadableFile, // the file exists but cannot be read
        MalformedFile,  // QSettings cannot parse the file
        BadValue,       // `value` is not a host name with an optional port
    };
    Kind kind = Kind::BadValue;
    QString file;  // the file at fault; empty when the value is an override
    QString key;   // "item" or "feed", for a bad value
    QString value; // as read; a list rejoined with commas

    bool fromOverride() const { return file.isEmpty(); }
};

using HostsOrProblem = std::variant<ServiceHosts, HostSettingProblem>;

// Each host from the first source that has it: the override, the user's
// file, the system's file, then `builtIn`. A missing file is skipped, and a
// file is opened only while a host is still open, so a system file the user
// cannot mend stands in no one's way once both hosts are set above it. Only
// the value that is used is checked. The files are only read, never written.
HostsOrProblem loadServiceHosts(const HostFiles& files, const ServiceHosts& builtIn,
                                const HostOverrides& overrides = {});

// Whether `text` is a host name, an IPv4 address or a bracketed IPv6 address,
// optionally followed by ":port" (1..65535): what may stand between
// "https://" and the API address's path.
bool isHostWithPort(const QString& text);

} // namespace zubrik
