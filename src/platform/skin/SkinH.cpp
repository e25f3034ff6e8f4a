// The skin module. The program loads it at run time and calls its two C
// entries; the skin file is a Qt style sheet applied to the whole application.

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

#define SKINH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A style sheet is a few kilobytes; anything far larger is not ours.
constexpr qint64 maxSkinBytes = 1 << 20;

QApplication* application() {
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace

// Gives the application the plain Fusion style, the base the skin file
// builds on, so the look is the same whatever the desktop. 0 on success.
SKINH_EXPORT int SkinH_Attach() {
    QApplication* app = application();
    if (app == nullptr)
        return -1;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion); // the application takes ownership
    return 0;
}

// Applies the style sheet in `skinPath` (local 8-bit encoding) to the whole
// application. A missing, unreadable or oversized file leaves the look as it
// is. The second argument is reserved. 0 on success.
SKINH_EXPORT int SkinH_AttachEx(const char* skinPath, const char* /*unused*/) {
    QApplication* app = application();
    if (app == nullptr || skinPath == nullptr)
        return -1;
    QFile file(QString::fromLocal8Bit(skinPath));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSkinBytes)
        return -1;
    const QByteArray sheet = file.read(maxSkinBytes + 1);
    if (sheet.size() > maxSkinBytes || file.error() != QFileDevice::NoError)
        return -1;
    app->setStyleSheet(QString::fromUtf8(sheet));
    return 0;
}
