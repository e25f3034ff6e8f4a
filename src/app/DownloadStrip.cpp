#include "DownloadStrip.h"

#include "texts/FigureText.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <climits>

namespace zubrik {

namespace {

QString speedText(double bytesPerSecond) {
    return DownloadStrip::byteText(std::max(0.0, bytesPerSecond)) + QStringLiteral("/s");
}

// The percentage, or failing a size, the bytes so far.
QString amountText(std::int64_t received, std::optional<std::int64_t> total) {
    if (total && *total > 0) {
        const double share = 100.0 * static_cast<double>(received) / static_cast<double>(*total);
        return QStringLiteral("%1%").arg(static_cast<int>(std::clamp(share, 0.0, 100.0)));
    }
    return DownloadStrip::byteText(static_cast<double>(received));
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

QString noticeText(DownloadStrip::Notice notice) {
    switch (notice) {
    case DownloadStrip::Notice::NoBrowser:
        return QStringLiteral("没有可用的浏览器");
    case DownloadStrip::Notice::NoFileManager:
        return QStringLiteral("没有可用的文件管理器");
    }
    return {};
}

bool isEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Tool tips guess their format, and a folder's or a file's name may read as
// markup: the strip's tip is markup that says its characters as they are,
// on unwrapped lines as a plain tip has them.
QString tipMarkup(const QString& plain) {
    if (plain.isEmpty())
        return {};
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(plain.toHtmlEscaped());
}

// A button's or a menu entry's text: a "&" in a name is shown, not taken
// for the mark of a shortcut key.
QString withLiteralAmpersands(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void setDescription(QWidget* widget, const QString& text) {
    // Each change reaches the screen reader as an event: only real ones.
    if (widget->accessibleDescription() != text)
        widget->setAccessibleDescription(text);
}

} // namespace

QString DownloadStrip::byteText(double bytes) {
    return zubrik::byteText(bytes);
}

DownloadStrip::DownloadStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DownloadStrip"));

    // Reached by Tab after the window's own controls, never by a click, so
    // a mouse user's focus stays where it was. 24 x 24: a target a finger
    // or a shaky hand can hit.
    stop_ = new QToolButton(this);
    stop_->setObjectName(QStringLiteral("StopDownloads"));
    stop_->setToolTip(QStringLiteral("停止下载"));
    stop_->setAccessibleName(QStringLiteral("停止下载"));
    stop_->setAutoRaise(true);
    stop_->setFocusPolicy(Qt::TabFocus);
    stop_->setGeometry(0, 0, 24, 24);
    stop_->setIconSize(QSize(12, 12));
    stop_->installEventFilter(this);
    connect(stop_, &QToolButton::clicked, this, &DownloadStrip::stopRequested);

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("DownloadProgress"));
    label_->setTextFormat(Qt::PlainText);
    label_->setGeometry(26, 0, 150, 16);
    QFont small = label_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label_->setFont(small);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("DownloadBar"));
    bar_->setAccessibleName(QStringLiteral("下载进度"));
    bar_->setTextVisible(false);
    bar_->setGeometry(26, 17, 150, 6);
    bar_->setRange(0, 1000);

    // The saved file's name: a button, so the keyboard and the screen reader
    // know it can be activated; drawn as a link.
    saved_ = new QToolButton(this);
    saved_->setObjectName(QStringLiteral("SavedFile"));
    saved_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    saved_->setAutoRaise(true);
    saved_->setFocusPolicy(Qt::TabFocus);
    saved_->setCursor(Qt::PointingHandCursor);
    QFont link = small;
    link.setUnderline(true);
    saved_->setFont(link);
    // Shown only while no download runs: it may take the stop button's place.
    saved_->setGeometry(0, 0, 176, 24);
    saved_->installEventFilter(this);
    connect(saved_, &QToolButton::clicked, this, [this] {
        if (!savedPath_.isEmpty())
            emit revealRequested(savedPath_);
    });

    stopAction_ = new QAction(QStringLiteral("停止下载"), this);
    connect(stopAction_, &QAction::triggered, this, &DownloadStrip::stopRequested);
    addAction(stopAction_);
    itemSeparator_ = new QAction(this);
    itemSeparator_->setSeparator(true);
    itemSeparator_->setVisible(false);
    addAction(itemSeparator_);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    savedTimer_.setSingleShot(true);
    savedTimer_.setInterval(savedFor);
    connect(&savedTimer_, &QTimer::timeout, this, [this] {
        savedPath_.clear();
        refresh();
    });
    noticeTimer_.setSingleShot(true);
    noticeTimer_.setInterval(noticeFor);
    connect(&noticeTimer_, &QTimer::timeout, this, [this] {
        notice_.clear();
        refresh();
    });

    hide();
}

void DownloadStrip::showProgress(const DownloadProgress& progress) {
    if (progress.running > progress_.running) {
        savedPath_.clear();
        savedTimer_.stop();
    }
    progress_ = progress;
    refresh();
}

QAction* DownloadStrip::stopActionFor(DownloadId id) const {
    for (const auto& [held, action] : itemActions_) {
        if (held == id)
            return action;
    }
    return nullptr;
}

void DownloadStrip::showSavedFile(const QString& path) {
    savedPath_ = path;
    savedTimer_.start();
    refresh();
}

void DownloadStrip::showNotice(Notice notice) {
    notice_ = noticeText(notice);
    noticeTimer_.start();
    refresh();
}

void DownloadStrip::refresh() {
    const bool running = progress_.running > 0;
    const bool noticed = !notice_.isEmpty();
    const bool saved = !savedPath_.isEmpty() && !running && !noticed;
    // Looked up in the desktop's icon theme, which takes a millisecond or
    // two: at the first download, not while the window is first shown.
    if (running && stop_->icon().isNull())
        stop_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    stop_->setVisible(running);
    stopAction_->setEnabled(running);
    refreshItemActions();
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
        const QString figures = details(progress_);
        setDescription(stop_, figures);
        setDescription(bar_, figures);
    }

    QStringList tip;
    label_->setVisible(running || noticed);
    label_->setText(noticed   ? notice_
                    : running ? fittingText(progress_, label_->fontMetrics(), label_->width())
                              : QString());
    saved_->setVisible(saved);
    if (saved) {
        const QString name = QFileInfo(savedPath_).fileName();
        const QFontMetrics metrics = saved_->fontMetrics();
        const int room = width() - saved_->x();
        const QString full = QStringLiteral("已保存：") + name;
        saved_->setText(withLiteralAmpersands(full));
        const int padding = saved_->sizeHint().width() - metrics.horizontalAdvance(full);
        if (saved_->sizeHint().width() > room)
            saved_->setText(
                withLiteralAmpersands(metrics.elidedText(name, Qt::ElideMiddle, room - padding)));
        // As wide as its text: the click target and the focus frame hug the name.
        saved_->resize(std::min(room, saved_->sizeHint().width()), saved_->height());
        saved_->setAccessibleName(QStringLiteral("已保存：") + name);
        setDescription(
            saved_,
            QStringLiteral("在文件管理器中显示 %1").arg(QDir::toNativeSeparators(savedPath_)));
        tip << QStringLiteral("已保存到 %1，点击在文件管理器中显示")
                   .arg(QDir::toNativeSeparators(savedPath_));
    }
    if (running)
        tip << details(progress_);
    const QString plainTip = tip.join(QLatin1Char('\n'));
    setToolTip(tipMarkup(plainTip));
    // A screen reader would read the tip's markup: it gets the characters.
    setDescription(this, plainTip);
    showTip(toolTip());
    setVisible(running || saved || noticed);
}

// The right-click menu: "停止下载" for every download, then one entry for
// each running download, named by its file and how far it got, that stops
// it alone. Kept current while the menu is open.
void DownloadStrip::refreshItemActions() {
    std::erase_if(itemActions_, [this](const auto& held) {
        const bool running =
            std::any_of(progress_.items.begin(), progress_.items.end(),
                        [&](const DownloadItem& item) { return item.id == held.first; });
        if (!running) {
            removeAction(held.second);
            held.second->deleteLater();
        }
        return !running;
    });
    for (const DownloadItem& item : progress_.items) {
        auto held = std::find_if(itemActions_.begin(), itemActions_.end(),
                                 [&](const auto& h) { return h.first == item.id; });
        if (held == itemActions_.end()) {
            auto* action = new QAction(this);
            connect(action, &QAction::triggered, this,
                    [this, id = item.id] { emit stopOneRequested(id); });
            addAction(action);
            held = itemActions_.insert(itemActions_.end(), {item.id, action});
        }
        held->second->setText(withLiteralAmpersands(
            QStringLiteral("停止：%1  %2")
                .arg(item.name, item.queued()
                                    ? QStringLiteral("排队中")
                                    : amountText(item.received, knownTotal(item.total)))));
    }
    itemSeparator_->setVisible(!itemActions_.empty());
}

// A tool tip Qt shows keeps the text it opened with: ours, while still up,
// follows the figures.
void DownloadStrip::showTip(const QString& tip) {
    if (shownTip_.isEmpty() || tip == shownTip_)
        return;
    if (!QToolTip::isVisible() || QToolTip::text() != shownTip_) {
        shownTip_.clear(); // gone, or another widget's now
        return;
    }
    shownTip_ = tip;
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(tipAt_, tip, this);
}

QString DownloadStrip::fittingText(const DownloadProgress& progress, const QFontMetrics& metrics,
                                   int width) {
    int waiting = 0;
    int queued = 0;
    int soonest = INT_MAX;
    for (const DownloadItem& item : progress.items) {
        if (item.queued()) {
            ++queued;
        } else if (item.waitingToRetry()) {
            ++waiting;
            soonest = std::min(soonest, item.retrySecondsLeft);
        }
    }
    const int receiving = static_cast<int>(progress.items.size()) - queued;
    const bool allWaiting = waiting == receiving;

    // In the order shown; `rank` says which go first when room is short.
    struct Part {
        QString text;
        int rank;
    };
    const std::array<Part, 6> parts{{
        {progress.running > 1 ? QStringLiteral("%1个").arg(progress.running) : QString(), 2},
        {receiving > 0 ? amountText(progress.received, progress.total) : QString(), 0},
        // With nothing receiving, the queue is what the line is about.
        {queued > 0 ? QStringLiteral("%1个排队中").arg(queued) : QString(), receiving > 0 ? 1 : 0},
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
        if (item.queued()) {
            lines << item.name + QStringLiteral("：排队中（第 %1 位）").arg(item.queuePlace);
            continue;
        }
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

bool DownloadStrip::event(QEvent* event) {
    // The strip's children leave their tool tip to it (the stop button has
    // its own); it is put up here so refresh() can keep it current.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (toolTip().isEmpty()) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        tipAt_ = help->globalPos();
        shownTip_ = toolTip();
        QToolTip::showText(tipAt_, shownTip_, this);
        return true;
    }
    return QWidget::event(event);
}

bool DownloadStrip::eventFilter(QObject* watched, QEvent* event) {
    // Enter or Return presses the stop button and the name, as Space does,
    // like the window's own buttons.
    if ((watched == stop_ || watched == saved_) && isEnter(event)) {
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            static_cast<QToolButton*>(watched)->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zubrik
