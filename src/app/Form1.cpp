#include "Form1.h"

#include "DownloadStrip.h"

#include "resolve/ServiceHosts.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace zubrik {

namespace {

QPushButton* makeButton(const QString& name, const QString& caption, const QRect& geometry,
                        QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    // No default button: Enter in the input box presses nothing. Enter on a
    // focused button is handled by the window's event filter.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

Form1::Form1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zubrik视频解析"));
    setWindowIcon(icon());
    // Fixed single border: a minimize button, no maximize button, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(319, 220);
    setAttribute(Qt::WA_StyledBackground);

    // Created in this order, which is also their stacking order.
    command3_ =
        makeButton(QStringLiteral("Command3"), QStringLiteral("下载"), QRect(8, 56, 97, 33), this);
    command2_ = makeButton(QStringLiteral("Command2"), QStringLiteral("访问"),
                           QRect(112, 56, 97, 33), this);

    frame1_ = new QGroupBox(QStringLiteral("解析地址 By Nadrin"), this);
    frame1_->setObjectName(QStringLiteral("Frame1"));
    frame1_->setGeometry(8, 96, 305, 121);
    setTextColour(frame1_, QColor(0, 0, 0));

    text2_ = new QPlainTextEdit(frame1_);
    text2_->setObjectName(QStringLiteral("Text2"));
    text2_->setGeometry(8, 16, 289, 97);
    text2_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text2_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the box like in every other control; Enter makes a new line.
    text2_->setTabChangesFocus(true);
    // Read out by its role, since the frame's caption carries a byline.
    text2_->setAccessibleName(QStringLiteral("解析地址"));

    command1_ = makeButton(QStringLiteral("Command1"), QStringLiteral("解析"),
                           QRect(216, 56, 97, 33), this);

    text1_ = new QLineEdit(sampleLink(ServiceHosts::builtIn().item), this);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setGeometry(64, 24, 249, 25);
    // No length limit: Qt would otherwise cut a long paste at 32767 characters.
    text1_->setMaxLength(std::numeric_limits<int>::max());
    text1_->setCursorPosition(0);
    text1_->installEventFilter(this);

    label2_ = new QLabel(QStringLiteral("点击文本清除分享地址"), this);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setGeometry(176, 8, 137, 17);
    setTextColour(label2_, QColor(255, 0, 0));

    label1_ = new QLabel(QStringLiteral("分享地址："), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->move(8, 32);
    label1_->adjustSize(); // sizes itself to its caption
    // Labels Text1 for screen readers; the caption stays as it is.
    label1_->setBuddy(text1_);
    text1_->setAccessibleName(QStringLiteral("分享地址"));

    // Not one of the window's own controls: the free strip left of Label2.
    strip_ = new DownloadStrip(this);
    strip_->setGeometry(0, 0, 176, 24);
    connect(strip_, &DownloadStrip::stopRequested, this, [this] {
        if (stop_)
            stop_();
    });
    connect(strip_, &DownloadStrip::stopOneRequested, this, [this](DownloadId id) {
        if (stopOne_)
            stopOne_(id);
    });
    connect(strip_, &DownloadStrip::revealRequested, this, [this](const QString& path) {
        if (reveal_)
            reveal_(path);
    });

    setTabOrder(text1_, command1_);
    setTabOrder(command1_, text2_);
    setTabOrder(text2_, command2_);
    setTabOrder(command2_, command3_);
    // Then the strip's controls, while they show.
    setTabOrder(command3_, strip_->stopButton());
    setTabOrder(strip_->stopButton(), strip_->savedName());

    for (QPushButton* button : {command1_, command2_, command3_})
        button->installEventFilter(this);

    connect(command1_, &QPushButton::clicked, this, [this] {
        if (parse_)
            parse_();
    });
    connect(command2_, &QPushButton::clicked, this, [this] {
        if (open_)
            open_();
    });
    connect(command3_, &QPushButton::clicked, this, [this] {
        if (download_)
            download_();
    });

    text1_->setFocus();
}

QIcon Form1::icon() {
    const QResource pixels(QStringLiteral(":/zubrik/zubrik.rgb"));
    const QByteArray data = pixels.uncompressedData();
    if (data.size() < 8)
        return {};
    const auto width = qFromLittleEndian<quint32>(data.constData());
    const auto height = qFromLittleEndian<quint32>(data.constData() + 4);
    if (width == 0 || height == 0 || width > 4096 || height > 4096 ||
        data.size() != 8 + qsizetype(width) * height * 3)
        return {};
    const QImage image(reinterpret_cast<const uchar*>(data.constData() + 8), int(width),
                       int(height), int(width) * 3, QImage::Format_RGB888);
    return QIcon(QPixmap::fromImage(image.copy())); // its own pixels: `data` goes
}

QString Form1::sampleLink(const QString& itemHost) {
    return QStringLiteral("https://") + itemHost +
           QStringLiteral("/item/6722937568188438787?app_id=1319") + QChar(0x1E) +
           QStringLiteral("app=super") + QChar(0x1F) +
           QStringLiteral("timestamp=1565336871&user_id=408153962071"
                          "&carrier_region=cn&region=cn&language=zh&utm_source=weixin");
}

void Form1::useSampleHost(const QString& itemHost) {
    if (text1_->text() != sampleLink(ServiceHosts::builtIn().item))
        return;
    text1_->setText(sampleLink(itemHost));
    text1_->setSelection(text1_->text().size(), -text1_->text().size());
}

void Form1::setCommandHandlers(std::function<void()> parse, std::function<void()> open,
                               std::function<void()> download) {
    parse_ = std::move(parse);
    open_ = std::move(open);
    download_ = std::move(download);
}

void Form1::setDownloadStopOneHandler(std::function<void(DownloadId)> stopOne) {
    stopOne_ = std::move(stopOne);
}

void Form1::setDownloadStripHandlers(std::function<void()> stop,
                                     std::function<void(const QString& path)> reveal) {
    stop_ = std::move(stop);
    reveal_ = std::move(reveal);
}

QLabel* Form1::progressLabel() const {
    return strip_->label();
}

void Form1::setUnloadHandler(std::function<void()> unload) {
    unload_ = std::move(unload);
}

void Form1::showCentred() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // The client area goes to the middle; the frame is the desktop's business.
    if (screen != nullptr)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));
    show();
    activateWindow();
    text1_->setFocus(Qt::ActiveWindowFocusReason);
    // Selected, so a pasted link replaces the sample instead of joining it;
    // the caret stays at the start, where the link begins.
    text1_->setSelection(text1_->text().size(), -text1_->text().size());
}

QString Form1::shareLink() const {
    return text1_->text();
}

QString Form1::parseCaption() const {
    return command1_->text();
}

void Form1::setParseCaption(const QString& caption) {
    command1_->setText(caption);
}

void Form1::setWindowCaption(const QString& caption) {
    setWindowTitle(caption);
}

void Form1::setResultText(const QString& text) {
    text2_->setPlainText(text);
}

QString Form1::resultText() const {
    return text2_->toPlainText();
}

void Form1::setDownloadCaption(const QString& caption) {
    command3_->setText(caption);
}

void Form1::showDownloadProgress(const DownloadProgress& progress) {
    strip_->showProgress(progress);
}

void Form1::showSavedFile(const QString& path) {
    strip_->showSavedFile(path);
}

void Form1::showNoBrowser() {
    strip_->showNotice(DownloadStrip::Notice::NoBrowser);
}

void Form1::showNoFileManager() {
    strip_->showNotice(DownloadStrip::Notice::NoFileManager);
}

void Form1::closeEvent(QCloseEvent* event) {
    if (unload_)
        unload_();
    event->accept();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    // A mouse click in Text1 empties it, every time; focus by keyboard does not.
    if (watched == text1_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        text1_->clear();
    // Enter or Return on a focused button presses it, as Space does; held
    // down, it presses once.
    if (event->type() == QEvent::KeyPress &&
        (watched == command1_ || watched == command2_ || watched == command3_)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                static_cast<QPushButton*>(watched)->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zubrik
