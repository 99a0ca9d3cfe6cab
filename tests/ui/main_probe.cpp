// Linked with the real main() and the engine double: once the event loop
// runs it prints what main set up and closes the window as a user would; at
// the application object's end it prints how often discovery was stopped.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "engine_double.h"

namespace
{

void reportAtApplicationEnd()
{
    std::printf("stops while application alive: %d\n", engine_double::stopCalls());
    std::fflush(stdout);
}

void startProbe()
{
    qAddPostRoutine(reportAtApplicationEnd);
    QTimer::singleShot(0, [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (!w->isVisible()) continue;
            const QImage icon = QApplication::windowIcon().pixmap(16, 16).toImage();
            std::printf("window '%s' %dx%d\n", qPrintable(w->windowTitle()), w->width(),
                        w->height());
            std::printf("icon %dx%d pixel %s alpha %d\n", icon.width(), icon.height(),
                        qPrintable(icon.pixelColor(2, 4).name()), icon.pixelColor(2, 4).alpha());
            std::printf("starts %d queries %d stops %d\n", engine_double::startCalls(),
                        engine_double::queryCalls(), engine_double::stopCalls());
            std::fflush(stdout);
            w->close();
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
