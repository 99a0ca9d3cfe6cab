// The main window over the engine double: no socket is opened.
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QScrollBar>
#include <QTableView>
#include <QWheelEvent>
#include <QtTest>

#include "devicefilterproxymodel.h"
#include "engine_double.h"
#include "locatorwidget.h"
#include "mainwindow.h"

// Stands in for the browser.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // Each URL the sink was handed, as text and in arrival order; init empties it so every test
    // counts only its own openings.
    QStringList urls;
public slots:
    // The slot name must stay "open", because initTestCase registers the sink by that name;
    // renaming it would break the registration.
    void open(const QUrl &url) { urls << url.toString(); }
};

// Drives a real MainWindow through QtTest; init and cleanup wrap every test function, so each test
// opens its own window with open() and starts from a reset engine double and an empty URL list.
class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    // Created by open() and deleted in cleanup; a test that never calls open leaves it null, and
    // deleting a null pointer does nothing.
    MainWindow *window = nullptr;
    // Must outlive every test, since the http handler set in initTestCase points at it until
    // cleanupTestCase removes it.
    UrlSink sink;

    // These helpers look the child up again on each call instead of caching it; findChild returns
    // null when nothing matches, which lets QVERIFY(countLabel()) and the note checks test for
    // presence.
    LocatorWidget *table() const { return window->findChild<LocatorWidget *>(); }
    QLabel *countLabel() const { return window->findChild<QLabel *>(QStringLiteral("countLabel")); }
    QPushButton *refreshButton() const
    {
        return window->findChild<QPushButton *>(QStringLiteral("refreshButton"));
    }
    QLineEdit *searchEdit() const
    {
        return window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
    }

    // Shows the window at a fixed 800x480 and waits until it is exposed and then active, because
    // the focus and key tests below need an active window; a failed QVERIFY here returns only from
    // this helper.
    void open()
    {
        window = new MainWindow;
        window->resize(800, 480);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }
    // Publishes one device at 10.0.0.i whose hardware address ends in i as two zero-padded decimal
    // digits, e.g. i=7 gives 00:1a:2b:3c:4d:07 and i=12 gives 00:1a:2b:3c:4d:12, and fails the
    // test if publish returns false.
    void arrive(int i)
    {
        QVERIFY(engine_double::publish(
            qPrintable(QStringLiteral("10.0.0.%1").arg(i)),
            qPrintable(QStringLiteral("00:1a:2b:3c:4d:%1").arg(i, 2, 10, QLatin1Char('0'))), "T",
            "dev"));
        // Flushes only the posted devices-ready events for the table, so its model holds the new
        // row before the caller's next check.
        QCoreApplication::sendPostedEvents(table(), devicesReadyEventType);
    }

private slots:
    // Runs once before all tests; from here on, QDesktopServices hands http URLs to sink.open.
    void initTestCase()
    {
        // Nothing here may reach a real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
    }
    // Removes the handler before the test object, and with it the sink, is destroyed.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    // Runs before every test function, and before each data row, so results set by one test never
    // leak into the next.
    void init()
    {
        engine_double::reset();
        sink.urls.clear();
    }
    // Runs after every test function, failed ones included, so no window survives into the next
    // test.
    void cleanup()
    {
        delete window;
        window = nullptr;
    }

    // Checks the window's initial state; the count label's right edge beyond half the status bar's
    // width places it at the right end.
    void windowShowsTitleSizeStatusTextsAndPlaceholder()
    {
        open();
        QCOMPARE(window->windowTitle(), QStringLiteral("Wemp Locator Tool"));
        QCOMPARE(window->size(), QSize(800, 480));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("v2.0_rc3"));
        QVERIFY(countLabel());
        QCOMPARE(countLabel()->text(), QStringLiteral("0 devices"));
        QCOMPARE(countLabel()->parentWidget(), window->statusBar());
        QVERIFY(countLabel()->isVisible());
        // Permanent, at the right end.
        QVERIFY(countLabel()->geometry().right() > window->statusBar()->width() / 2);
        QCOMPARE(searchEdit()->placeholderText(), QStringLiteral("search"));
        QVERIFY(searchEdit()->text().isEmpty());
        QCOMPARE(refreshButton()->text(), QStringLiteral("&Refresh"));
        QVERIFY(refreshButton()->autoDefault());
        // When discovery starts normally, no note label exists at all.
        QVERIFY(!window->findChild<QLabel *>(QStringLiteral("discoveryStatusLabel")));
        // A key column of -1 makes the proxy match the filter against every column instead of a
        // single one.
        QCOMPARE(table()->proxy->filterKeyColumn(), -1);
        // The version text outlives a refresh and a device.
        arrive(1);
        refreshButton()->click();
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("v2.0_rc3"));
    }

    // Both start and restart fail with -1, so the note is present from the moment the window
    // opens.
    void failedStartShowsWhyBesideTheCount()
    {
        engine_double::setStartResult(-1);
        engine_double::setRestartResult(-1);
        open();
        auto *why = window->findChild<QLabel *>(QStringLiteral("discoveryStatusLabel"));
        QVERIFY(why);
        QCOMPARE(why->text(), QStringLiteral("Discovery not running: port 5353 in use?"));
        QVERIFY(why->isVisible());
        QCOMPARE(why->parentWidget(), window->statusBar());
        // The note's right edge at or before the count's left edge keeps it to the count's left.
        QVERIFY(why->geometry().right() <= countLabel()->geometry().left());
        // A temporary message does not hide it.
        window->statusBar()->showMessage(QStringLiteral("x"));
        QVERIFY(why->isVisible());
        QCOMPARE(countLabel()->text(), QStringLiteral("0 devices"));
        refreshButton()->click();
        // A refresh whose restart fails records no query.
        QCOMPARE(engine_double::queryCalls(), 0);
    }

    // Steps: "start <rc> <sockets>" opens the window, "refresh <rc> <sockets>"
    // presses Refresh; what mdns_start or mdns_restart then return and how
    // many sockets are open. After each step: the note shown ("" none).
    void noteSaysWhyDiscoveryIsNotRunningUntilARefreshRunsIt_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("notes");
        // The expected engine call log for the whole row, space-joined, compared once after the
        // last step.
        QTest::addColumn<QString>("calls");
        const QString port = QStringLiteral("Discovery not running: port 5353 in use?");
        const QString none = QStringLiteral("Discovery not running: no network interface");
        // For example, "start 0 0" succeeds with no sockets and so shows the no-interface note;
        // "refresh 0 1" then restarts and queries, and the note disappears.
        QTest::newRow("no interface at start, one added")
            << QStringList{"start 0 0", "refresh 0 1"} << QStringList{none, ""}
            << "start query restart query";
        QTest::newRow("interfaces gone, then back")
            << QStringList{"start 0 2", "refresh 0 0", "refresh 0 0", "refresh 0 1"}
            << QStringList{"", none, none, ""}
            << "start query restart query restart query restart query";
        // A start or restart returning -1 is never followed by a query in the log: "start -1 0",
        // "refresh -1 0", "refresh 0 1" log "start restart restart query".
        QTest::newRow("port held at start, then free")
            << QStringList{"start -1 0", "refresh -1 0", "refresh 0 1"}
            << QStringList{port, port, ""} << "start restart restart query";
        QTest::newRow("port held at start, free with no interface")
            << QStringList{"start -1 0", "refresh 0 0"} << QStringList{port, none}
            << "start restart query";
        QTest::newRow("running, then the port is taken")
            << QStringList{"start 0 1", "refresh -1 1", "refresh 0 1"} << QStringList{"", port, ""}
            << "start query restart restart query";
    }
    void noteSaysWhyDiscoveryIsNotRunningUntilARefreshRunsIt()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, notes);
        QFETCH(QString, calls);
        const QString port = QStringLiteral("Discovery not running: port 5353 in use?");
        for (int i = 0; i < steps.size(); ++i) {
            // Each step splits into three words: the action, the return code and the socket count.
            // The count is set before the action so that the open or refresh sees it.
            const QStringList words = steps[i].split(QLatin1Char(' '));
            engine_double::setSocketCount(words[2].toInt());
            if (words[0] == QLatin1String("start")) {
                engine_double::setStartResult(words[1].toInt());
                open();
            } else {
                // When discoveryStarted is set, a device is added first, so the zero-row check
                // below shows that the refresh cleared it.
                if (discoveryStarted) arrive(1);
                engine_double::setRestartResult(words[1].toInt());
                QTest::mouseClick(refreshButton(), Qt::LeftButton);
                // The model is empty after every refresh, whatever the restart returns.
                QCOMPARE(table()->model->rowCount(), 0);
            }
            auto *note = window->findChild<QLabel *>(QStringLiteral("discoveryStatusLabel"));
            // A missing label reads as a null QString, which compares equal to "", so a step
            // expecting no note also expects no label.
            QCOMPARE(note ? note->text() : QString(), notes[i]);
            // Only the port note means discovery is not started; the no-interface note still
            // leaves discoveryStarted true.
            QCOMPARE(discoveryStarted, notes[i] != port);
            if (note) {
                QCOMPARE(note->parentWidget(), window->statusBar());
                QVERIFY(note->isVisible());
                QVERIFY(note->geometry().right() <= countLabel()->geometry().left());
            }
            // The count stays beside it, as it was.
            QVERIFY(countLabel()->isVisible());
        }
        QCOMPARE(QString::fromStdString(engine_double::calls()), calls);
    }

    // Every way of pressing Refresh runs exactly one refresh per press.
    void refreshRunsOncePerPress_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << "click";
        QTest::newRow("alt+r from the search box") << "alt+r search";
        QTest::newRow("alt+r from the table") << "alt+r table";
        QTest::newRow("space on the button") << "space";
        QTest::newRow("return on the button") << "return";
        QTest::newRow("enter on the button") << "enter";
    }
    // Each way is pressed twice, to catch a press that would run the refresh twice or not at all.
    void refreshRunsOncePerPress()
    {
        QFETCH(QString, how);
        open();
        arrive(1);
        arrive(2);
        QCOMPARE(table()->model->rowCount(), 2);
        // Queries are counted from here, because open() may already have queried.
        const int before = engine_double::queryCalls();
        for (int press = 1; press <= 2; ++press) {
            if (how == QLatin1String("click")) {
                QTest::mouseClick(refreshButton(), Qt::LeftButton);
            } else if (how.startsWith(QLatin1String("alt+r"))) {
                // Both branches are cast to QWidget* so that the conditional has a single type.
                QWidget *from = how.endsWith(QLatin1String("search"))
                                    ? static_cast<QWidget *>(searchEdit())
                                    : static_cast<QWidget *>(table()->view);
                from->setFocus();
                // QTRY_VERIFY processes events until focus arrives, because focus changes may be
                // delivered later.
                QTRY_VERIFY(from->hasFocus());
                QTest::keyClick(from, Qt::Key_R, Qt::AltModifier);
            } else {
                refreshButton()->setFocus();
                QTRY_VERIFY(refreshButton()->hasFocus());
                const Qt::Key key = how == QLatin1String("space")    ? Qt::Key_Space
                                    : how == QLatin1String("return") ? Qt::Key_Return
                                                                     : Qt::Key_Enter;
                QTest::keyClick(refreshButton(), key);
            }
            // A mnemonic clicks after the button's short press animation.
            QTRY_COMPARE(engine_double::queryCalls(), before + press);
            QCOMPARE(table()->model->rowCount(), 0);
            // Devices 11 and 12 arrive after the two presses, so the second refresh removes 11 and
            // leaves only 12, which gives "1 device".
            arrive(press + 10);
        }
        QCOMPARE(countLabel()->text(), QStringLiteral("1 device"));
    }

    // Tab must leave the table instead of moving the current cell, so the current column stays 0.
    void tabMovesTheFocusOutOfTheTable()
    {
        open();
        arrive(1);
        arrive(2);
        QTableView *view = table()->view;
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(!view->hasFocus());
        QCOMPARE(view->currentIndex().column(), 0);
    }

    void searchTextReachesTheProxyKeyByKey()
    {
        open();
        for (int i : {1, 2, 12, 3})
            arrive(i);
        QCOMPARE(countLabel()->text(), QStringLiteral("4 devices"));
        searchEdit()->setFocus();
        QTRY_VERIFY(searchEdit()->hasFocus());
        QTest::keyClicks(searchEdit(), QStringLiteral("10.0.0.1"));
        QCOMPARE(table()->proxy->rowCount(), 2); // .1 and .12
        QTest::keyClick(searchEdit(), Qt::Key_2);
        QCOMPARE(table()->proxy->rowCount(), 1);
        QTest::keyClick(searchEdit(), Qt::Key_Backspace);
        QCOMPARE(table()->proxy->rowCount(), 2);
        searchEdit()->clear();
        QCOMPARE(table()->proxy->rowCount(), 4);
        // Typing leaves the count as it was.
        QCOMPARE(countLabel()->text(), QStringLiteral("4 devices"));
    }

    // The pointer rests on a button cell while the rows move under it; a
    // click there opens the page of the row it now stands on, once.
    void clickOnAButtonCellOpensThatRowsPageOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("live button under the pointer") << "none";
        QTest::newRow("after refresh") << "refresh";
        QTest::newRow("after an arriving device re-sorted the rows") << "arrival";
        QTest::newRow("after a wheel scroll") << "wheel";
    }
    void clickOnAButtonCellOpensThatRowsPageOnce()
    {
        QFETCH(QString, change);
        open();
        // Sixty devices, numbered 10 to 69, enough rows that a wheel notch scrolls, as the wheel
        // case checks.
        for (int i = 10; i < 70; ++i)
            arrive(i);
        QTableView *view = table()->view;
        view->sortByColumn(1, Qt::AscendingOrder);
        // The view's sort and the widget's sortColumn are both set to column 1, so later arrivals
        // are placed by that column.
        table()->sortColumn = 1; // as a click on the heading leaves it
        // Through the window, as the window system delivers them: to the
        // widget under the pointer, the live button where one stands.
        QWindow *screen = window->windowHandle();
        // QTest's mouse functions on a QWindow take window-local points, so viewport points are
        // mapped out through global coordinates.
        const auto inWindow = [&](const QPoint &p) {
            return window->mapFromGlobal(view->viewport()->mapToGlobal(p));
        };
        // Cell (2,5) is the button cell, in the third row of the sorted table; its centre in
        // viewport coordinates stays fixed while rows change under it.
        const QPoint at = view->visualRect(view->model()->index(2, 5)).center();
        // Moving to where the pointer already is sends nothing: come from
        // another cell.
        QTest::mouseMove(screen, inWindow(view->visualRect(view->model()->index(2, 0)).center()));
        QTest::mouseMove(screen, inWindow(at));
        // Hovering has placed a live button widget in that cell.
        QVERIFY(view->indexWidget(view->model()->index(2, 5)));

        if (change == QLatin1String("refresh")) {
            refreshButton()->click(); // the pointer stays on the table
            for (int i = 70; i < 80; ++i)
                arrive(i);
        } else if (change == QLatin1String("arrival")) {
            arrive(1); // sorts first
        } else if (change == QLatin1String("wheel")) {
            const QPoint global = view->viewport()->mapToGlobal(at);
            // A delta of -120 is one wheel notch toward the user, which scrolls the rows down.
            QWheelEvent wheel(at, global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &wheel);
            QVERIFY(view->verticalScrollBar()->value() > 0);
        }
        // Lets pending relayout and hover updates settle before reading which row now lies under
        // the point.
        QCoreApplication::processEvents();
        const QModelIndex under = view->indexAt(at);
        QCOMPARE(under.column(), 5);
        const QString page =
            QStringLiteral("http://") + view->model()->index(under.row(), 1).data().toString();

        QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, inWindow(at));
        // Exactly one URL is opened, and it is the page of the row under the pointer, not of the
        // row first hovered.
        QCOMPARE(sink.urls, QStringList{page});
    }

    // A held key sends one press and then repeated ones until it is let go;
    // each real press opens the current row's page once.
    void heldKeyOpensOnePagePerPress_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    void heldKeyOpensOnePagePerPress()
    {
        QFETCH(int, key);
        open();
        arrive(1);
        arrive(2);
        QTableView *view = table()->view;
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        view->setCurrentIndex(view->model()->index(0, 0));
        quint64 time = 1000;
        // Builds one key event with the given autorepeat flag and timestamp, and sends it straight
        // to the current focus widget, as the window system would.
        auto send = [&](QEvent::Type type, bool repeat, quint64 timestamp) {
            QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
            event.setTimestamp(timestamp);
            QApplication::sendEvent(QApplication::focusWidget(), &event);
            return event.isAccepted();
        };
        for (int press = 1; press <= 2; ++press) {
            // Each press starts 200 ms after the previous time and is followed by 20 repeat pairs
            // 33 ms apart; i = 3, 7, 11, 15 and 19 are unmarked, so 5 of the 20 pairs come as
            // plain releases and presses.
            send(QEvent::KeyPress, false, time += 200);
            for (int i = 0; i < 20; ++i) {
                time += 33;
                // X11 marks most repeats; some come as a plain release and
                // press, both with the repeat's one timestamp.
                const bool marked = i % 4 != 3;
                send(QEvent::KeyRelease, marked, time);
                send(QEvent::KeyPress, marked, time);
            }
            // The real release comes 40 ms after the last repeat, and a whole held press must add
            // exactly one URL.
            send(QEvent::KeyRelease, false, time += 40);
            QCOMPARE(sink.urls.size(), press);
            QVERIFY(view->hasFocus());
        }
        // A quick second press is still a press of its own.
        send(QEvent::KeyPress, false, time += 1);
        send(QEvent::KeyRelease, false, time += 1);
        QCOMPARE(sink.urls.size(), 3);
        // Row 0 is device 1 in the table's order, so all three URLs are the page of 10.0.0.1.
        QCOMPARE(sink.urls.first(), QStringLiteral("http://10.0.0.1"));
        QCOMPARE(sink.urls, QStringList(3, sink.urls.first()));
        // A held arrow still moves through the rows.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(view, &down);
        QCOMPARE(view->currentIndex().row(), 1);
    }
};

// QTEST_MAIN supplies main, which creates the application and runs every private slot as a test;
// the moc include is needed because the Q_OBJECT classes are defined in this .cpp.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
