// The Debian package as built by scripts/package.sh, unpacked into a
// temporary folder (dpkg-deb -x: nothing is installed): its layout, its
// modes and owners, its control fields, the desktop entry, the AppStream
// metadata and the icons, and what desktop-file-validate, appstreamcli and
// lintian say of them.
// Skipped, saying so, when no package has been built; failed, saying so,
// when the package was built from other sources than this test.
#include "SourceDigest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <sys/stat.h>

namespace {

struct Output {
    int status = -1;
    QString text; // standard output and error
};

Output run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, QString::fromUtf8(process.readAll())};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// The package: $ZUBRIK_PACKAGE, else the one scripts/package.sh built.
QString packageFile() {
    if (qEnvironmentVariableIsSet("ZUBRIK_PACKAGE"))
        return qEnvironmentVariable("ZUBRIK_PACKAGE");
    const QDir dir(QStringLiteral(ZUBRIK_PACKAGE_DIR));
    const QStringList found = dir.entryList({QStringLiteral("zubrik_*.deb")}, QDir::Files);
    return found.size() == 1 ? dir.filePath(found.front()) : QString();
}

// The keys of a desktop entry's [Desktop Entry] group.
QMap<QString, QString> desktopEntry(const QString& path) {
    QFile file(path);
    QMap<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QStringLiteral("[Desktop Entry]");
        else if (inGroup && line.contains(QLatin1Char('=')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

// The digest of the sources `program` was built from, as the build put it in
// the file; empty when it holds none.
QByteArray sourceDigestIn(const QString& program) {
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const QByteArray marker("zubrik-source-digest:");
    const qsizetype at = bytes.indexOf(marker);
    return at < 0 ? QByteArray() : bytes.mid(at + marker.size(), 64);
}

const QString kProgramDir = QStringLiteral("usr/lib/zubrik");
const QString kMetainfo = QStringLiteral("usr/share/metainfo/org.example.zubrik.metainfo.xml");
const QList<int> kIconSizes{16, 24, 32, 48, 64, 128, 256};

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QString deb;
    QTemporaryDir unpacked;

    QString path(const QString& inside) const { return unpacked.filePath(inside); }

private slots:
    void initTestCase() {
        deb = packageFile();
        if (deb.isEmpty())
            QSKIP("no package in " ZUBRIK_PACKAGE_DIR ": build one with scripts/package.sh "
                  "(or name one in ZUBRIK_PACKAGE)");
        QVERIFY(unpacked.isValid());
        const Output x = run(QStringLiteral("dpkg-deb"), {"-x", deb, unpacked.path()});
        QVERIFY2(x.status == 0, qPrintable(x.text));
        // A package left from older sources would pass or fail for them, not
        // for the sources at hand.
        const QByteArray digest = sourceDigestIn(path(kProgramDir + "/zubrik"));
        QVERIFY2(digest == ZUBRIK_SOURCE_DIGEST,
                 qPrintable(QStringLiteral("%1 was built from other sources than these (source "
                                           "digest %2, these %3): build it again with "
                                           "scripts/package.sh")
                                .arg(deb,
                                     digest.isEmpty() ? QStringLiteral("none")
                                                      : QString::fromLatin1(digest),
                                     QStringLiteral(ZUBRIK_SOURCE_DIGEST))));
    }

    // Every file the package holds, with its mode; the program, its skin
    // module and skin file together, /usr/bin/zubrik leading to them.
    void layout() {
        QMap<QString, QString> expected{
            {"usr/bin/zubrik", "link ../lib/zubrik/zubrik"},
            {kProgramDir + "/zubrik", "755"},
            {kProgramDir + "/libSkinH.so", "644"},
            {kProgramDir + "/Skin/Skin.she", "644"},
            {"usr/share/applications/zubrik.desktop", "644"},
            {kMetainfo, "644"},
            {"usr/share/icons/hicolor/scalable/apps/zubrik.svg", "644"},
            {"usr/share/man/man1/zubrik.1.gz", "644"},
            {"usr/share/doc/zubrik/copyright", "644"},
            {"usr/share/doc/zubrik/changelog.gz", "644"},
        };
        for (const int size : kIconSizes)
            expected.insert(
                QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/zubrik.png").arg(size), "644");
        QMap<QString, QString> found; // path inside -> mode, or "link <target>"
        QDirIterator it(unpacked.path(), QDir::Files | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QByteArray file = QFile::encodeName(it.next());
            struct stat st {};
            QCOMPARE(::lstat(file.constData(), &st), 0);
            QString what = QString::number(st.st_mode & 07777, 8);
            if (S_ISLNK(st.st_mode)) {
                char target[4096] = {};
                const ssize_t n = ::readlink(file.constData(), target, sizeof target - 1);
                what = "link " + QString::fromLocal8Bit(target, n > 0 ? int(n) : 0);
            }
            found.insert(QDir(unpacked.path()).relativeFilePath(QFile::decodeName(file)), what);
        }
        QCOMPARE(found, expected);
        QCOMPARE(QFileInfo(path("usr/bin/zubrik")).canonicalFilePath(),
                 QFileInfo(path(kProgramDir + "/zubrik")).canonicalFilePath());

        QFile shipped(QStringLiteral(ZUBRIK_SOURCE_DIR "/assets/Skin/Skin.she"));
        QFile packed(path(kProgramDir + "/Skin/Skin.she"));
        QVERIFY(shipped.open(QIODevice::ReadOnly) && packed.open(QIODevice::ReadOnly));
        QCOMPARE(packed.readAll(), shipped.readAll());
    }

    // The program and its module look for libraries in the system's folders
    // only: a run path into their own folder would let a library planted
    // there stand in for a system one.
    void noRunPaths() {
        for (const QString& file : {kProgramDir + "/zubrik", kProgramDir + "/libSkinH.so"}) {
            const Output dynamic = run(QStringLiteral("readelf"), {"-d", path(file)});
            QVERIFY2(dynamic.status == 0, qPrintable(dynamic.text));
            QVERIFY2(dynamic.text.contains(QStringLiteral("(NEEDED)")), qPrintable(dynamic.text));
            QVERIFY2(!dynamic.text.contains(QStringLiteral("PATH)")),
                     qPrintable(file + "\n" + dynamic.text));
        }
    }

    // As dpkg will lay it down: every folder 0755, nothing group- or
    // world-writable (a link's own mode means nothing), everything root's,
    // whatever umask the package was built under. A folder others may write
    // to would let any local user put code in the program's place.
    void modesAndOwners() {
        const Output listing = run(QStringLiteral("dpkg-deb"), {"--contents", deb});
        QCOMPARE(listing.status, 0);
        QStringList wrong;
        int folders = 0;
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        for (const QString& line : listing.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // mode owner/group size date time path [-> target]
            const QStringList fields = line.split(blanks);
            const QString mode = fields.value(0);
            bool fine = mode.size() == 10 && fields.value(1) == QStringLiteral("root/root");
            if (mode.startsWith(QLatin1Char('d'))) {
                ++folders;
                fine = fine && mode == QStringLiteral("drwxr-xr-x");
            } else if (!mode.startsWith(QLatin1Char('l'))) {
                fine = fine && mode.at(5) != QLatin1Char('w') && mode.at(8) != QLatin1Char('w');
            }
            if (!fine)
                wrong << line;
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        QVERIFY2(folders >= 12, qPrintable(listing.text)); // usr, its bin, lib, share and theirs
    }

    // What apt pulls in: the libraries the linker saw, and what the program
    // loads or starts at run time, which no linker sees.
    void controlFields() {
        const Output fields = run(QStringLiteral("dpkg-deb"), {"-f", deb});
        QCOMPARE(fields.status, 0);
        QMap<QString, QString> control;
        for (const QString& line : fields.text.split(QLatin1Char('\n')))
            if (!line.startsWith(QLatin1Char(' ')) && line.contains(QStringLiteral(": ")))
                control.insert(line.section(QStringLiteral(": "), 0, 0),
                               line.section(QStringLiteral(": "), 1));
        QCOMPARE(control.value("Package"), QStringLiteral("zubrik"));
        const QStringList depends =
            control.value("Depends")
                .split(QStringLiteral(", "))
                .replaceInStrings(QRegularExpression(QStringLiteral(" \\(.*\\)$")), QString());
        for (const char* needed :
             {"libcurl4", "libqt6widgets6", "fonts-wqy-microhei", "qt6-translations-l10n"})
            QVERIFY2(depends.contains(QLatin1String(needed)), needed);
        QVERIFY(control.value("Recommends").split(QStringLiteral(", ")).contains("qt6-wayland"));
        QVERIFY(!control.value("Maintainer").isEmpty());
        QVERIFY(!control.value("Description").isEmpty());
    }

    // A menu entry that starts `zubrik` from the path, with the theme's icon
    // and one main category; desktop-file-validate has nothing to say.
    void desktopEntryIsValid() {
        const QString file = path("usr/share/applications/zubrik.desktop");
        const Output validated = run(QStringLiteral("desktop-file-validate"), {file});
        QVERIFY2(validated.status == 0 && validated.text.trimmed().isEmpty(),
                 qPrintable(validated.text));
        const QMap<QString, QString> keys = desktopEntry(file);
        QCOMPARE(keys.value("Type"), QStringLiteral("Application"));
        QCOMPARE(keys.value("Name"), QStringLiteral("Zubrik视频解析"));
        QCOMPARE(keys.value("Exec"), QStringLiteral("zubrik"));
        QCOMPARE(keys.value("Icon"), QStringLiteral("zubrik"));
        QCOMPARE(keys.value("Terminal"), QStringLiteral("false"));
        const QStringList main{"AudioVideo", "Audio",    "Video",   "Development", "Education",
                               "Game",       "Graphics", "Network", "Office",      "Science",
                               "Settings",   "System",   "Utility"};
        const QStringList categories = keys.value("Categories").split(';', Qt::SkipEmptyParts);
        QCOMPARE(std::count_if(categories.begin(), categories.end(),
                               [&](const QString& c) { return main.contains(c); }),
                 1);
    }

    // Name, summary, description, screenshot, licences and content rating,
    // tied to the menu entry; appstreamcli reports no error or warning.
    void metainfoIsValid() {
        const QString file = path(kMetainfo);
        const Output validated =
            run(QStringLiteral("appstreamcli"), {"validate", "--no-net", "--pedantic", file});
        QVERIFY2(validated.status == 0, qPrintable(validated.text));
        QVERIFY2(!validated.text.contains(QRegularExpression(QStringLiteral("^[EW]:"),
                                                             QRegularExpression::MultilineOption)),
                 qPrintable(validated.text));

        QFile xml(file);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        // Each element by its path (and type), with the untranslated text
        // in it, its children's included.
        QXmlStreamReader reader(&xml);
        QMap<QString, QString> found;
        QStringList open;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                if (reader.attributes().hasAttribute(QStringLiteral("xml:lang"))) {
                    reader.skipCurrentElement();
                    continue;
                }
                QString key =
                    (open.isEmpty() ? QString() : open.last() + '/') + reader.name().toString();
                if (reader.attributes().hasAttribute(QStringLiteral("type")))
                    key += '[' + reader.attributes().value(QStringLiteral("type")).toString() + ']';
                if (open.isEmpty()) {
                    QCOMPARE(key, QStringLiteral("component[desktop-application]"));
                    key = QStringLiteral("component");
                }
                open << key;
                found[key];
            } else if (reader.isEndElement()) {
                open.removeLast();
            } else if (reader.isCharacters() && !reader.isWhitespace()) {
                for (const QString& key : open)
                    found[key] = (found[key] + ' ' + reader.text().toString()).simplified();
            }
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QCOMPARE(found.value("component/id"), QStringLiteral("org.example.zubrik"));
        QCOMPARE(found.value("component/name"), QStringLiteral("Zubrik视频解析"));
        QCOMPARE(found.value("component/launchable[desktop-id]"), QStringLiteral("zubrik.desktop"));
        QCOMPARE(found.value("component/provides/binary"), QStringLiteral("zubrik"));
        QVERIFY(!found.value("component/summary").isEmpty());
        QVERIFY(found.value("component/description").size() > 100);
        QVERIFY(
            found.value("component/screenshots/screenshot[default]/image").startsWith("https://"));
        QVERIFY(!found.value("component/metadata_license").isEmpty());
        QVERIFY(!found.value("component/project_license").isEmpty());
        QVERIFY(found.contains("component/content_rating[oars-1.1]"));
    }

    // Every size on a transparent ground: clear corners, a solid middle.
    void icons() {
        for (const int size : kIconSizes) {
            const QString file =
                path(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/zubrik.png").arg(size));
            const QImage icon(file);
            QVERIFY2(!icon.isNull(), qPrintable(file));
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
            QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
            QCOMPARE(icon.pixelColor(size - 1, 0).alpha(), 0);
            QCOMPARE(icon.pixelColor(size / 2, size / 2).alpha(), 255);
        }
        QFile svg(path("usr/share/icons/hicolor/scalable/apps/zubrik.svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader reader(&svg);
        QVERIFY(reader.readNextStartElement());
        QCOMPARE(reader.name().toString(), QStringLiteral("svg"));
    }

    // No error; the only warning is the one the README explains.
    void lintianFindsNoError() {
        const Output report = run(QStringLiteral("lintian"), {"--fail-on", "error", deb});
        QVERIFY2(report.status == 0, qPrintable(report.text));
        QStringList tags;
        for (const QString& line : report.text.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("E: ")) || line.startsWith(QStringLiteral("W: ")))
                tags << line.section(QLatin1Char(' '), 0, 0) + line.section(QLatin1Char(' '), 2, 2);
        tags.removeDuplicates();
        QCOMPARE(tags, QStringList{QStringLiteral("W:maintscript-calls-ldconfig")});
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_Package.moc"
