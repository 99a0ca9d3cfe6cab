#include <QApplication>
#include <QIcon>

#include "mainwindow.h"
#include "platform.h"

int main(int argc, char *argv[])
{
    // The engine's lines go to standard output; a reader of it that has gone
    // must not end the window.
    plat_ignore_broken_pipe();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":wemp.ico")));
    MainWindow window;
    window.resize(800, 480);
    window.show();
    return app.exec();
}
