// Every executable and shared library this build makes (the program, the skin
// module, tests, benchmarks, preloaded shims) may look for libraries only in
// absolute folders or in ones anchored at $ORIGIN. An empty run-path entry,
// or a relative one, means the folder the program is started in: a library
// planted there would run inside the program. The program and its module
// have no run path at all: they link nothing of their own folder, and a
// library planted there would stand in for a system one.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <elf.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const QString kBuildDir = QStringLiteral(ZUBRIK_BUILD_DIR);

// Whether one run-path entry names a folder independent of the working
// directory: an absolute path, or $ORIGIN (also as ${ORIGIN}) alone or
// followed by a path.
bool anchored(const QByteArray& entry) {
    if (entry.startsWith('/'))
        return true;
    for (const char* origin : {"$ORIGIN", "${ORIGIN}"}) {
        if (entry == origin || entry.startsWith(QByteArray(origin) + '/'))
            return true;
    }
    return false;
}

// The entries of a DT_RPATH or DT_RUNPATH value that are not anchored.
QList<QByteArray> unanchoredEntries(const QByteArray& runPath) {
    QList<QByteArray> bad;
    for (const QByteArray& entry : runPath.split(':')) {
        if (!anchored(entry))
            bad.append(entry);
    }
    return bad;
}

template <class T> bool readAt(QFile& file, qint64 offset, T& out) {
    return file.seek(offset) &&
           file.read(reinterpret_cast<char*>(&out), sizeof out) == qint64(sizeof out);
}

struct DynamicInfo {
    bool dynamic = false;    // an executable or shared object, not an object file
    QList<QByteArray> paths; // the values of DT_RPATH and DT_RUNPATH
};

// Reads the run paths out of the dynamic section of the ELF file at `path`;
// nothing when the file is not a 64-bit ELF file or is damaged.
std::optional<DynamicInfo> readDynamic(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Elf64_Ehdr header{};
    if (!readAt(file, 0, header) || QByteArrayView(header.e_ident, SELFMAG) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    DynamicInfo info;
    info.dynamic = header.e_type == ET_EXEC || header.e_type == ET_DYN;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!readAt(file, qint64(header.e_shoff + i * sizeof section), section))
            return std::nullopt;
        if (section.sh_type != SHT_DYNAMIC)
            continue;
        Elf64_Shdr strings{};
        if (!readAt(file, qint64(header.e_shoff + section.sh_link * sizeof strings), strings) ||
            !file.seek(qint64(strings.sh_offset)))
            return std::nullopt;
        const QByteArray table = file.read(qint64(strings.sh_size));
        for (Elf64_Xword at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            if (!readAt(file, qint64(section.sh_offset + at), entry))
                return std::nullopt;
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_RPATH && entry.d_tag != DT_RUNPATH)
                continue;
            if (entry.d_un.d_val >= Elf64_Xword(table.size()))
                return std::nullopt;
            info.paths.append(QByteArray(table.constData() + entry.d_un.d_val));
        }
    }
    return info;
}

} // namespace

TEST(RunPaths, EntryJudgement) {
    struct Row {
        const char* runPath;
        std::vector<std::string> bad;
    };
    const std::vector<Row> rows = {
        {"$ORIGIN", {}},
        {"$ORIGIN/../lib:/usr/lib/x86_64-linux-gnu", {}},
        {"${ORIGIN}/lib", {}},
        {"$ORIGIN:", {""}},
        {":$ORIGIN", {""}},
        {"$ORIGIN::/usr/lib", {""}},
        {"lib:./x:$ORIGINAL", {"lib", "./x", "$ORIGINAL"}},
        {"", {""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.runPath);
        std::vector<std::string> bad;
        for (const QByteArray& entry : unanchoredEntries(row.runPath))
            bad.push_back(entry.toStdString());
        EXPECT_EQ(bad, row.bad);
    }
}

TEST(RunPaths, TheProgramAndItsModuleHaveNone) {
    for (const char* file : {"bin/zubrik", "bin/libSkinH.so"}) {
        SCOPED_TRACE(file);
        const std::optional<DynamicInfo> info = readDynamic(kBuildDir + '/' + QLatin1String(file));
        ASSERT_TRUE(info && info->dynamic);
        std::vector<std::string> paths;
        for (const QByteArray& path : info->paths)
            paths.push_back(path.toStdString());
        EXPECT_EQ(paths, std::vector<std::string>{});
    }
}

// Scans the whole build folder but CMake's own scratch space.
TEST(RunPaths, NoBuiltBinarySearchesTheWorkingDirectory) {
    QStringList checked;
    std::vector<std::string> offenders;
    QDirIterator it(kBuildDir, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/CMakeFiles/")))
            continue;
        const std::optional<DynamicInfo> info = readDynamic(path);
        if (!info || !info->dynamic)
            continue;
        checked.append(path.mid(kBuildDir.size() + 1));
        for (const QByteArray& runPath : info->paths) {
            if (!unanchoredEntries(runPath).isEmpty())
                offenders.push_back(checked.back().toStdString() + ": \"" + runPath.toStdString() +
                                    "\"");
        }
    }
    EXPECT_EQ(offenders, std::vector<std::string>{});
    // The scan did reach the program, its module and this test.
    for (const QString& must : {QStringLiteral("bin/zubrik"), QStringLiteral("bin/libSkinH.so"),
                                QStringLiteral("tests/app/app_gtest_RunPaths")})
        EXPECT_TRUE(checked.contains(must)) << must.toStdString();
}
