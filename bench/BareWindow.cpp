// The reference for the start-up benchmark: the least a Qt Widgets program
// does to show a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(319, 220);
    window.show();
    return app.exec();
}
