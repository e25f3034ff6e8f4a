#pragma once

#include "app/DownloadView.h"

#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <utility>
#include <vector>

class QAction;
class QFontMetrics;
class QLabel;
class QProgressBar;
class QToolButton;

namespace zubrik {

// The free strip left of Label2, above Text1: not one of the window's own
// controls. While downloads run it holds a stop button, a thin progress bar
// and a short line (percentage, speed, time left), with each download's
// details in its tool tip, kept current while it shows; a right click
// offers the stop of all too, and of each download on its own. After a download was saved and while
// none runs, it names the file for a while, and activating the name asks to show the file. A short
// notice (no browser, no file manager) takes the line's place for a few seconds. The stop button
// and the name follow the window's controls in tab order while they show.
class DownloadStrip : public QWidget {
    Q_OBJECT
public:
    enum class Notice { NoBrowser, NoFileManager };

    explicit DownloadStrip(QWidget* parent = nullptr);

    QToolButton* stopButton() const { return stop_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* label() const { return label_; }
    QToolButton* savedName() const { return saved_; }

    // A running count above the last one means a new download: the name of
    // the one saved before goes.
    void showProgress(const DownloadProgress& progress);
    // Names the file for `savedFor` ms once no download runs; activating
    // the name reveals it.
    void showSavedFile(const QString& path);
    // Says `notice` in the line for `noticeFor` ms.
    void showNotice(Notice notice);

    // The longest line that fits `width` under `metrics`: figures are left
    // out, least useful first, rather than cut off.
    static QString fittingText(const DownloadProgress& progress, const QFontMetrics& metrics,
                               int width);
    // One line per download, for the tool tip and the screen reader.
    static QString details(const DownloadProgress& progress);
    // "999 B", "1.5 kB", "28.6 MB": decimal units, 1 MB = 1,000,000 bytes.
    static QString byteText(double bytes);

    static constexpr int savedFor = 10'000;
    static constexpr int noticeFor = 5'000;

    // The right-click menu's entry that stops download `id` alone; none when
    // it does not run.
    QAction* stopActionFor(DownloadId id) const;

signals:
    void stopRequested();
    void stopOneRequested(DownloadId id);
    void revealRequested(const QString& path);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshItemActions();
    void showTip(const QString& tip);

    QToolButton* stop_;
    QProgressBar* bar_;
    QLabel* label_;
    QToolButton* saved_;
    QAction* stopAction_;
    QAction* itemSeparator_;
    std::vector<std::pair<DownloadId, QAction*>> itemActions_; // in the order started
    DownloadProgress progress_;
    QString savedPath_;
    QTimer savedTimer_;
    QString notice_;
    QTimer noticeTimer_;
    QString shownTip_; // the tool tip we last put up, while it may still show
    QPoint tipAt_;
};

} // namespace zubrik
