#pragma once

#include "app/ParseView.h"
#include "app/DownloadView.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCloseEvent;
class QIcon;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zubrik {

class DownloadStrip;

// The program's one window: an input box for the share link, three command
// buttons and a frame holding the result box. It only lays out controls and
// forwards their events; the commands themselves are wired in from outside.
class Form1 : public QWidget, public ParseView, public DownloadView {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);

    QLabel* Label1() const { return label1_; }
    QLineEdit* Text1() const { return text1_; }
    QPushButton* Command1() const { return command1_; }
    QGroupBox* Frame1() const { return frame1_; }
    QPlainTextEdit* Text2() const { return text2_; }
    QPushButton* Command2() const { return command2_; }
    QPushButton* Command3() const { return command3_; }
    QLabel* Label2() const { return label2_; }
    // The free strip left of Label2: download progress, its stop button and
    // the name of the file saved last.
    DownloadStrip* downloadStrip() const { return strip_; }
    QLabel* progressLabel() const; // the strip's line of text

    // The window's icon, 128 x 128 at 24 bits per pixel, from pixels compiled
    // in, so showing it needs no image decoder.
    static QIcon icon();

    // The sample share link Text1 holds at start, built on `itemHost`.
    static QString sampleLink(const QString& itemHost);
    // While Text1 still holds the sample on the built-in host, the same
    // sample on `itemHost` (the one the user's settings name), selected.
    void useSampleHost(const QString& itemHost);

    // Click handlers of Command1 (parse), Command2 (open) and Command3
    // (download). An empty function does nothing.
    void setCommandHandlers(std::function<void()> parse, std::function<void()> open,
                            std::function<void()> download);
    // The strip's stop request, and a click on the name of a saved file.
    void setDownloadStripHandlers(std::function<void()> stop,
                                  std::function<void(const QString& path)> reveal);
    // The strip's request to stop one download alone.
    void setDownloadStopOneHandler(std::function<void(DownloadId id)> stopOne);
    // Runs when the window is closed; the close is never refused.
    void setUnloadHandler(std::function<void()> unload);

    // Moves the window to the middle of its screen, shows it and puts the
    // focus into Text1, its text selected.
    void showCentred();

    // ParseView
    QString shareLink() const override;
    QString parseCaption() const override;
    void setParseCaption(const QString& caption) override;
    void setWindowCaption(const QString& caption) override;
    QString contentId() const override { return ContentId; }
    void setContentId(const QString& id) override { ContentId = id; }
    void setResultText(const QString& text) override;

    // DownloadView
    QString resultText() const override;
    void setDownloadCaption(const QString& caption) override;
    void showDownloadProgress(const DownloadProgress& progress) override;
    void showSavedFile(const QString& path) override;
    void showNoBrowser() override;

    // Nothing on the desktop could show a saved file: said in the strip.
    void showNoFileManager();

    // Carries the content ID from the parse command to the reply evaluators.
    QString ContentId;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* command3_;
    QPushButton* command2_;
    QGroupBox* frame1_;
    QPlainTextEdit* text2_;
    QPushButton* command1_;
    QLineEdit* text1_;
    QLabel* label2_;
    QLabel* label1_;
    DownloadStrip* strip_;

    std::function<void()> parse_;
    std::function<void()> open_;
    std::function<void()> download_;
    std::function<void()> stop_;
    std::function<void(DownloadId)> stopOne_;
    std::function<void(const QString&)> reveal_;
    std::function<void()> unload_;
};

} // namespace zubrik
