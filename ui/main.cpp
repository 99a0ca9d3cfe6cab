#include <QApplication>
#include <QIcon>

#include "mainwindow.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":wemp.ico")));
    MainWindow window;
    window.resize(800, 480);
    window.show();
    return app.exec();
}
