#pragma once

#include "retrieve/DownloadItem.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zubrik::cli {

// One line per download for a terminal, in the order started, e.g.
// "6722937568188438787.mp4  45%  1.5 MB/s  剩余 0:12"; a download waiting
// its turn or a retry says so instead of its speed. Sizes and speeds in
// decimal units, as the window gives them.
QStringList progressLines(const std::vector<DownloadItem>& items);

// The last line of a download run on a terminal.
QString summaryLine(int saved, int failed);

// `text` cut to at most `columns` terminal columns, so a redrawn line never
// wraps: East Asian wide characters (the Chinese words) take two.
QString fitColumns(const QString& text, int columns);

} // namespace zubrik::cli
