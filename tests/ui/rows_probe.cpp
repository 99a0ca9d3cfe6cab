// Linked with the real main() and the real engine, for runs inside a test
// network namespace only: after LOCATOR_PROBE_SECONDS (default 3) it prints
// the rows as shown, one per line (number, IP, MAC, type, name, tab
// separated, after a "row" tag), the count label and a failed start's
// status text, then closes the window.
#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "devicefilterproxymodel.h"
#include "locatorwidget.h"

namespace
{

void startRowsProbe()
{
    const int seconds = qEnvironmentVariableIsSet("LOCATOR_PROBE_SECONDS")
                            ? qEnvironmentVariableIntValue("LOCATOR_PROBE_SECONDS")
                            : 3;
    QTimer::singleShot(seconds * 1000, [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *table = w->findChild<LocatorWidget *>();
            if (!table) continue;
            std::printf("started %d\n", discoveryStarted ? 1 : 0);
            for (int row = 0; row < table->proxy->rowCount(); ++row) {
                QStringList cells;
                for (int column = 0; column < 5; ++column)
                    cells << table->proxy->index(row, column).data().toString();
                std::printf("row\t%s\n", cells.join(QLatin1Char('\t')).toUtf8().constData());
            }
            std::printf("label %s\n", qPrintable(table->countLabel->text()));
            if (auto *why = w->findChild<QLabel *>(QStringLiteral("discoveryStatusLabel")))
                std::printf("status %s\n", qPrintable(why->text()));
            std::fflush(stdout);
            w->close();
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startRowsProbe)
