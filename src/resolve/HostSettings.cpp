/*
 * Works out the item and feed hosts for a run and checks that each is a host with an optional
 * port. HostFiles::standard builds the user and system configuration paths from the environment.
 * loadServiceHosts fills two slots, first from the overrides, then from "hosts/item" and
 * "hosts/feed" in each file in turn, then from the built-in hosts. The first bad value or broken
 * file stops the load and is returned as a HostSettingProblem.
 */
#include "resolve/HostSettings.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <arpa/inet.h>

#include <array>

namespace zubrik {
namespace {

// ASCII only, so a non-ASCII letter such as 'é' makes a label invalid.
bool isLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Letters, digits and inner hyphens in dot-separated labels of at most 63
// characters (RFC 1123); an IPv4 address passes as well. No empty label, so
// no trailing dot: the host is also searched for in links as written.
bool isHostName(QStringView name) {
    // 253 characters is the overall limit on a host name, checked before any label is split off.
    if (name.isEmpty() || name.size() > 253)
        return false;
    // Splitting "a..b" or "example.com." yields an empty label, which ends the check with false.
    for (const QStringView label : name.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' ||
            label.back() == u'-')
            return false;
        for (const QChar c : label)
            if (!isLetterOrDigit(c) && c != u'-')
                return false;
    }
    return true;
}

// Filtering first means toLatin1 never meets a character it cannot represent; a zone suffix such
// as "%eth0" is refused here.
bool isIpv6Address(QStringView text) {
    for (const QChar c : text)
        if (!isLetterOrDigit(c) && c != u':' && c != u'.')
            return false;
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

// The length cap keeps toInt within range: "00080" passes as port 80, "000080" and "65536" fail,
// and so does "0".
bool isPort(QStringView digits) {
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return false;
    const int port = digits.toInt();
    return port >= 1 && port <= 65535;
}

HostSettingProblem fileProblem(HostSettingProblem::Kind kind, const QString& file) {
    return {kind, file, {}, {}};
}

// One host being looked for: its key, and its value once a source gave one.
struct HostSlot {
    QString key;
    std::optional<QString> value;
};

} // namespace

// "[::1]:8080" gives close = 4, address "::1" and rest ":8080". An unbracketed text splits at its
// first colon, so a bare "::1" yields an empty host name and fails.
bool isHostWithPort(const QString& text) {
    const QStringView view(text);
    if (view.startsWith(u'[')) {
        const qsizetype close = view.indexOf(u']');
        if (close < 0 || !isIpv6Address(view.mid(1, close - 1)))
            return false;
        const QStringView rest = view.mid(close + 1);
        if (rest.isEmpty())
            return true;
        if (!rest.startsWith(u':'))
            return false;
        return isPort(rest.mid(1));
    }
    const qsizetype colon = view.indexOf(u':');
    if (colon < 0)
        return isHostName(view);
    return isHostName(view.left(colon)) && isPort(view.mid(colon + 1));
}

HostFiles HostFiles::standard() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(configHome)) {
        const QString home = qEnvironmentVariable("HOME");
        // When HOME is not absolute either, the user path stays empty and that file is skipped.
        configHome = QDir::isAbsolutePath(home) ? home + QStringLiteral("/.config") : QString();
    }
    const QString tail = QStringLiteral("/zubrik/zubrik.conf");
    // cleanPath removes the doubled slash that a configHome ending in '/' would leave.
    return {configHome.isEmpty() ? QString() : QDir::cleanPath(configHome + tail),
            QStringLiteral("/etc/xdg") + tail};
}

HostsOrProblem loadServiceHosts(const HostFiles& files, const ServiceHosts& builtIn,
                                const HostOverrides& overrides) {
    // Slot 0 is item and slot 1 is feed, which is the order the result is built in at the end.
    std::array<HostSlot, 2> wanted{{{QStringLiteral("item"), overrides.item},
                                   {QStringLiteral("feed"), overrides.feed}}};
    // Overrides are checked before any file is opened, so a bad override is reported even when a
    // file is broken.
    for (const HostSlot& slot : wanted)
        if (slot.value && !isHostWithPort(*slot.value))
            return HostSettingProblem{HostSettingProblem::Kind::BadValue, {}, slot.key,
                                      *slot.value};

    for (const QString& file : {files.user, files.system}) {
        const bool allSet = wanted[0].value && wanted[1].value;
        if (allSet || file.isEmpty())
            continue;
        // Only values are read, so QSettings has nothing to write back.
        const QSettings settings(file, QSettings::IniFormat);
        // A broken file counts only while a slot is still open; its error then ends the load, even
        // if the next file could have filled the slot.
        if (settings.status() == QSettings::AccessError)
            return fileProblem(HostSettingProblem::Kind::UnreadableFile, file);
        if (settings.status() == QSettings::FormatError)
            return fileProblem(HostSettingProblem::Kind::MalformedFile, file);
        for (HostSlot& slot : wanted) {
            const QString path = QStringLiteral("hosts/") + slot.key;
            // A key that an earlier source already filled is never read, so a bad value lower down
            // goes unnoticed.
            if (slot.value || !settings.contains(path))
                continue;
            const QVariant read = settings.value(path);
            // Unquoted commas make a list, @Variant(...) and the like other
            // types: none of them is a host.
            const bool isText = read.typeId() == QMetaType::QString;
            // Joining only rebuilds the text for the report: `item = a,b` reads as ["a","b"] and
            // is reported as "a,b".
            const QString text = read.typeId() == QMetaType::QStringList
                                     ? read.toStringList().join(u',')
                                     : read.toString();
            if (!isText || !isHostWithPort(text))
                return HostSettingProblem{HostSettingProblem::Kind::BadValue, file, slot.key,
                                          text};
            slot.value = text;
        }
    }
    // The built-in hosts fill any slot left empty; they are not run through isHostWithPort.
    return ServiceHosts{wanted[0].value.value_or(builtIn.item),
                        wanted[1].value.value_or(builtIn.feed)};
}

} // namespace zubrik
