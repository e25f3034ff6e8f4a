#pragma once

#include "retrieve/DownloadView.h"

#include <QList>
#include <QStringList>

namespace zubrik::test {

// Stands in for the main window: a settable result text, and a record of
// every caption and progress report.
class FakeDownloadView : public DownloadView {
public:
    QString resultText() const override { return text; }
    void setDownloadCaption(const QString& caption) override { captions.append(caption); }
    void showDownloadProgress(const DownloadProgress& progress) override {
        reports.append(progress);
        maxRunning = std::max(maxRunning, progress.running);
    }

    QString text;
    QStringList captions;
    QList<DownloadProgress> reports;
    int maxRunning = 0;
};

} // namespace zubrik::test
