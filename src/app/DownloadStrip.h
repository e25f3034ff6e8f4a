#pragma once

#include "retrieve/DownloadView.h"

#include <QString>
#include <QTimer>
#include <QWidget>

class QAction;
class QFontMetrics;
class QLabel;
class QProgressBar;
class QToolButton;

namespace zubrik {

// The free strip left of Label2, above Text1: not one of the window's own
// controls. While downloads run it holds a stop button, a thin progress bar
// and a short line (percentage, speed, time left), with each download's
// details in its tool tip; a right click offers the stop too. After a
// download was saved it names the file for a while, and a click on the name
// asks to show the file.
class DownloadStrip : public QWidget {
    Q_OBJECT
public:
    explicit DownloadStrip(QWidget* parent = nullptr);

    QToolButton* stopButton() const { return stop_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* label() const { return label_; }
    QString savedPath() const { return savedPath_; }

    void showProgress(const DownloadProgress& progress);
    // Names the file for `savedFor` ms; a click on the name reveals it.
    void showSavedFile(const QString& path);

    // The longest line that fits `width` under `metrics`: figures are left
    // out, least useful first, rather than cut off.
    static QString fittingText(const DownloadProgress& progress, const QFontMetrics& metrics,
                               int width);
    // One line per download, for the tool tip.
    static QString details(const DownloadProgress& progress);

    static constexpr int savedFor = 10'000;

signals:
    void stopRequested();
    void revealRequested(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QToolButton* stop_;
    QProgressBar* bar_;
    QLabel* label_;
    QAction* stopAction_;
    DownloadProgress progress_;
    QString savedPath_;
    QTimer savedTimer_;
};

} // namespace zubrik
