#pragma once

#include "app/DownloadView.h"

#include <QList>
#include <QStringList>

namespace zubrik::test {

// Stands in for the main window: a settable result text, and a record of
// every caption, progress report and saved file shown.
class FakeDownloadView : public DownloadView {
public:
    QString resultText() const override { return text; }
    void setDownloadCaption(const QString& caption) override { captions.append(caption); }
    void showDownloadProgress(const DownloadProgress& progress) override {
        reports.append(progress);
        maxRunning = std::max(maxRunning, progress.running);
    }
    void showSavedFile(const QString& path) override { saved.append(path); }
    void showNoBrowser() override { ++noBrowser; }

    QString text;
    QStringList captions;
    QList<DownloadProgress> reports;
    QStringList saved;
    int maxRunning = 0;
    int noBrowser = 0;
};

} // namespace zubrik::test
