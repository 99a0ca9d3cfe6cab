// Linked with the real main() and the real engine, for runs inside a test
// network namespace only. It prints the rows as shown, one per line (number,
// IP, MAC, type, name, tab separated, after a "row" tag), the count label and
// the status bar's note on discovery, after "started 0" or "started 1".
//
// By default it prints once after LOCATOR_PROBE_SECONDS (default 3) and
// closes the window. With LOCATOR_PROBE_COMMANDS set it reads commands from
// standard input instead, one per line, so that a test can change the network
// between two looks: "rows" prints and ends with "end", "refresh" presses
// Refresh and answers "refreshed", "quit" (or the end of input) closes.
// With LOCATOR_PROBE_FD set it prints to that descriptor instead of standard
// output, so that a test can take the window's standard output away.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

#include "devicefilterproxymodel.h"
#include "locatorwidget.h"

namespace
{

FILE *out()
{
    static FILE *to = qEnvironmentVariableIsSet("LOCATOR_PROBE_FD")
                          ? fdopen(qEnvironmentVariableIntValue("LOCATOR_PROBE_FD"), "w")
                          : stdout;
    return to;
}

QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->findChild<LocatorWidget *>()) return w;
    return nullptr;
}

void printRows(QWidget *w)
{
    auto *table = w->findChild<LocatorWidget *>();
    std::fprintf(out(), "started %d\n", discoveryStarted ? 1 : 0);
    for (int row = 0; row < table->proxy->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 5; ++column)
            cells << table->proxy->index(row, column).data().toString();
        std::fprintf(out(), "row\t%s\n", cells.join(QLatin1Char('\t')).toUtf8().constData());
    }
    std::fprintf(out(), "label %s\n", qPrintable(table->countLabel->text()));
    if (auto *why = w->findChild<QLabel *>(QStringLiteral("discoveryStatusLabel")))
        std::fprintf(out(), "status %s\n", qPrintable(why->text()));
    std::fflush(out());
}

// One command per line; the window goes at "quit" or the end of input.
void readCommand()
{
    static QByteArray pending;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    QWidget *w = mainWindow();
    if (n <= 0) {
        if (w) w->close();
        return;
    }
    pending.append(buffer, static_cast<qsizetype>(n));
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray command = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        if (!w) continue;
        if (command == "rows") {
            printRows(w);
            std::fprintf(out(), "end\n");
            std::fflush(out());
        } else if (command == "refresh") {
            // As a user would: the button, so that the window does its part.
            w->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
            std::fprintf(out(), "refreshed\n");
            std::fflush(out());
        } else if (command == "quit") {
            w->close();
        }
    }
}

void startRowsProbe()
{
    if (qEnvironmentVariableIsSet("LOCATOR_PROBE_COMMANDS")) {
        auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, readCommand);
        return;
    }
    const int seconds = qEnvironmentVariableIsSet("LOCATOR_PROBE_SECONDS")
                            ? qEnvironmentVariableIntValue("LOCATOR_PROBE_SECONDS")
                            : 3;
    QTimer::singleShot(seconds * 1000, [] {
        if (QWidget *w = mainWindow()) {
            printRows(w);
            w->close();
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startRowsProbe)
