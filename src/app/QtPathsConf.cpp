// Writes a qt.conf that names every folder of the Qt this program is built
// against, as that Qt reports them, to the file given. Compiled into the
// program, it keeps Qt from reading a qt.conf beside the program: whoever
// could put one there would choose where Qt loads its plugins from. An empty
// one will not do: Qt then takes its folders as relative to the program's.

#include <QFile>
#include <QLibraryInfo>
#include <QTextStream>

#include <cstdio>
#include <utility>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <qt.conf to write>\n", argv[0]);
        return 2;
    }
    using P = QLibraryInfo::LibraryPath;
    const std::pair<const char*, P> keys[] = {
        {"Prefix", P::PrefixPath},
        {"Documentation", P::DocumentationPath},
        {"Headers", P::HeadersPath},
        {"Libraries", P::LibrariesPath},
        {"LibraryExecutables", P::LibraryExecutablesPath},
        {"Binaries", P::BinariesPath},
        {"Plugins", P::PluginsPath},
        {"QmlImports", P::QmlImportsPath},
        {"ArchData", P::ArchDataPath},
        {"Data", P::DataPath},
        {"Translations", P::TranslationsPath},
        {"Examples", P::ExamplesPath},
        {"Tests", P::TestsPath},
    };
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return 1;
    QTextStream text(&out);
    text << "[Paths]\n";
    for (const auto& [key, path] : keys)
        text << key << '=' << QLibraryInfo::path(path) << '\n';
    text.flush();
    return text.status() == QTextStream::Ok && out.flush() ? 0 : 1;
}
