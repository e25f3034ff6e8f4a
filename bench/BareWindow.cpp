// The references for the start-up benchmark: the least a Qt Widgets program
// does to show a window, and (BARE_WITH_TEXT) the same with one line of
// Chinese text, which makes Qt set up its font database as any window with
// text must.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(319, 220);
#ifdef BARE_WITH_TEXT
    auto* label = new QLabel(QStringLiteral("点击文本清除分享地址"), &window);
    label->move(176, 8);
#endif
    window.show();
    return app.exec();
}
