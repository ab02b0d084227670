// floorwin: the smallest Qt Widgets program with a window, the floor the start-up bench measures
// the program against in the same run (same toolkit, same X server, same machine load).
// usage: floorwin [WIDTH HEIGHT]
#include <QApplication>
#include <QWidget>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Zepho7 floor window"));
    window.resize(argc > 2 ? std::atoi(argv[1]) : 1000, argc > 2 ? std::atoi(argv[2]) : 650);
    window.show();
    return QApplication::exec();
}
