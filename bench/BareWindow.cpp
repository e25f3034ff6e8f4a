// The references for the start-up benchmark: the least a Qt Widgets program
// does to show a window; (BARE_WITH_TEXT) the same with one line of Chinese
// text, which makes Qt set up its font database as any window with text
// must; (BARE_WITH_CONTROLS) plain Qt widgets of the same kinds, captions and
// places as the program's window, without its skin, strip or wiring: what
// Qt alone needs to show them.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#ifdef BARE_WITH_CONTROLS
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(319, 220);
#ifdef BARE_WITH_TEXT
    auto* label = new QLabel(QStringLiteral("点击文本清除分享地址"), &window);
    label->move(176, 8);
#endif
#ifdef BARE_WITH_CONTROLS
    window.setWindowTitle(QStringLiteral("Zubrik视频解析"));
    (new QPushButton(QStringLiteral("下载"), &window))->setGeometry(8, 56, 97, 33);
    (new QPushButton(QStringLiteral("访问"), &window))->setGeometry(112, 56, 97, 33);
    auto* frame = new QGroupBox(QStringLiteral("解析地址 By Nadrin"), &window);
    frame->setGeometry(8, 96, 305, 121);
    (new QPlainTextEdit(frame))->setGeometry(8, 16, 289, 97);
    (new QPushButton(QStringLiteral("解析"), &window))->setGeometry(216, 56, 97, 33);
    auto* link = new QLineEdit(QStringLiteral("https://www.example.com/item/6722937568188438787"
                                              "?app_id=1319&app=super&timestamp=1565336871"
                                              "&user_id=408153962071&carrier_region=cn"),
                               &window);
    link->setGeometry(64, 24, 249, 25);
    link->setCursorPosition(0);
    (new QLabel(QStringLiteral("点击文本清除分享地址"), &window))->setGeometry(176, 8, 137, 17);
    auto* caption = new QLabel(QStringLiteral("分享地址："), &window);
    caption->move(8, 32);
    caption->adjustSize();
#endif
    window.show();
    return app.exec();
}
