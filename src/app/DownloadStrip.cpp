#include "DownloadStrip.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <climits>

namespace zubrik {

namespace {

QString byteText(double bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(static_cast<qint64>(bytes));
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString speedText(double bytesPerSecond) {
    return byteText(std::max(0.0, bytesPerSecond)) + QStringLiteral("/s");
}

// "0:42", "12:05", "1:02:03"; empty when too far off to mean anything.
QString durationText(double seconds) {
    if (!(seconds >= 0) || seconds >= 100.0 * 3600)
        return {};
    const auto s = static_cast<qint64>(seconds + 0.5);
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The percentage, or failing a size, the bytes so far.
QString amountText(std::int64_t received, std::optional<std::int64_t> total) {
    if (total && *total > 0) {
        const double share = 100.0 * static_cast<double>(received) / static_cast<double>(*total);
        return QStringLiteral("%1%").arg(static_cast<int>(std::clamp(share, 0.0, 100.0)));
    }
    return byteText(static_cast<double>(received));
}

QString timeLeftText(std::int64_t received, std::optional<std::int64_t> total, double speed) {
    if (!total || *total <= received || speed <= 0)
        return {};
    const QString time = durationText(static_cast<double>(*total - received) / speed);
    return time.isEmpty() ? QString() : QStringLiteral("剩余 ") + time;
}

std::optional<std::int64_t> knownTotal(std::int64_t total) {
    return total >= 0 ? std::optional<std::int64_t>(total) : std::nullopt;
}

} // namespace

DownloadStrip::DownloadStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DownloadStrip"));

    stop_ = new QToolButton(this);
    stop_->setObjectName(QStringLiteral("StopDownloads"));
    stop_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    stop_->setToolTip(QStringLiteral("停止下载"));
    stop_->setAccessibleName(QStringLiteral("停止下载"));
    stop_->setAutoRaise(true);
    stop_->setFocusPolicy(Qt::NoFocus); // keeps the window's tab order as it is
    stop_->setGeometry(0, 2, 17, 17);
    stop_->setIconSize(QSize(11, 11));
    connect(stop_, &QToolButton::clicked, this, &DownloadStrip::stopRequested);

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("DownloadProgress"));
    label_->setGeometry(19, 0, 153, 15);
    QFont small = label_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label_->setFont(small);
    label_->installEventFilter(this);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("DownloadBar"));
    bar_->setTextVisible(false);
    bar_->setGeometry(19, 16, 153, 4);
    bar_->setRange(0, 1000);

    stopAction_ = new QAction(QStringLiteral("停止下载"), this);
    connect(stopAction_, &QAction::triggered, this, &DownloadStrip::stopRequested);
    addAction(stopAction_);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    savedTimer_.setSingleShot(true);
    savedTimer_.setInterval(savedFor);
    connect(&savedTimer_, &QTimer::timeout, this, [this] {
        savedPath_.clear();
        refresh();
    });

    hide();
}

void DownloadStrip::showProgress(const DownloadProgress& progress) {
    progress_ = progress;
    refresh();
}

void DownloadStrip::showSavedFile(const QString& path) {
    savedPath_ = path;
    savedTimer_.start();
    refresh();
}

void DownloadStrip::refresh() {
    const bool running = progress_.running > 0;
    const bool saved = !savedPath_.isEmpty();
    stop_->setVisible(running);
    stopAction_->setEnabled(running);
    bar_->setVisible(running);
    if (running) {
        if (progress_.total && *progress_.total > 0) {
            bar_->setRange(0, 1000);
            const double share =
                static_cast<double>(progress_.received) / static_cast<double>(*progress_.total);
            bar_->setValue(static_cast<int>(std::clamp(share, 0.0, 1.0) * 1000));
        } else {
            bar_->setRange(0, 0); // size unknown: a busy bar
        }
    }

    QStringList tip;
    if (saved) {
        const QString name = QFileInfo(savedPath_).fileName();
        const QFontMetrics metrics = label_->fontMetrics();
        QString text = QStringLiteral("已保存：") + name;
        if (metrics.horizontalAdvance(text) > label_->width())
            text = metrics.elidedText(name, Qt::ElideMiddle, label_->width());
        label_->setText(text);
        label_->setCursor(Qt::PointingHandCursor);
        tip << QStringLiteral("已保存到 %1，点击在文件管理器中显示")
                   .arg(QDir::toNativeSeparators(savedPath_));
    } else {
        label_->unsetCursor();
        label_->setText(running ? fittingText(progress_, label_->fontMetrics(), label_->width())
                                : QString());
    }
    if (running)
        tip << details(progress_);
    setToolTip(tip.join(QLatin1Char('\n')));
    label_->setToolTip(toolTip());
    setVisible(running || saved);
}

QString DownloadStrip::fittingText(const DownloadProgress& progress, const QFontMetrics& metrics,
                                   int width) {
    int waiting = 0;
    int soonest = INT_MAX;
    for (const DownloadItem& item : progress.items) {
        if (item.waitingToRetry()) {
            ++waiting;
            soonest = std::min(soonest, item.retrySecondsLeft);
        }
    }
    const bool allWaiting = waiting > 0 && waiting == static_cast<int>(progress.items.size());

    // In the order shown; `rank` says which go first when room is short.
    struct Part {
        QString text;
        int rank;
    };
    const std::array<Part, 5> parts{{
        {progress.running > 1 ? QStringLiteral("%1个").arg(progress.running) : QString(), 2},
        {amountText(progress.received, progress.total), 0},
        {waiting > 0 ? QStringLiteral("%1秒后重试").arg(soonest) : QString(), 1},
        {allWaiting ? QString() : speedText(progress.bytesPerSecond), 3},
        {allWaiting ? QString()
                    : timeLeftText(progress.received, progress.total, progress.bytesPerSecond),
         4},
    }};
    QString text;
    for (int keptRank = 4; keptRank >= 0; --keptRank) {
        QStringList kept;
        for (const Part& part : parts)
            if (!part.text.isEmpty() && part.rank <= keptRank)
                kept << part.text;
        text = kept.join(QLatin1Char(' '));
        if (metrics.horizontalAdvance(text) <= width)
            break;
    }
    return text;
}

QString DownloadStrip::details(const DownloadProgress& progress) {
    QStringList lines;
    for (const DownloadItem& item : progress.items) {
        const std::optional<std::int64_t> total = knownTotal(item.total);
        QString line = item.name + QStringLiteral("：") + amountText(item.received, total);
        if (total && *total > 0)
            line += QStringLiteral("（%1 / %2）")
                        .arg(byteText(static_cast<double>(item.received)),
                             byteText(static_cast<double>(*total)));
        if (item.waitingToRetry()) {
            line += QStringLiteral("，%1 秒后第 %2 次重试")
                        .arg(item.retrySecondsLeft)
                        .arg(item.retryAttempt);
        } else {
            line += QStringLiteral("，") + speedText(item.bytesPerSecond);
            const QString left = timeLeftText(item.received, total, item.bytesPerSecond);
            if (!left.isEmpty())
                line += QStringLiteral("，") + left;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

bool DownloadStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !savedPath_.isEmpty() &&
        label_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        emit revealRequested(savedPath_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zubrik
