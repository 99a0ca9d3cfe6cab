// The device table and the bridge that feeds it, over the engine double:
// no socket is opened.
#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QtTest>

#include <limits>

#include "buttoncolumndelegate.h"
#include "devicefilterproxymodel.h"
#include "engine_double.h"
#include "locatorwidget.h"
#include "text_escape.h"

namespace
{

// Stands in for the browser.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to the sink, as text and in the order it was opened.
    QStringList urls;
public slots:
    // initTestCase registers this slot as Qt's handler for http, so QDesktopServices::openUrl
    // calls it instead of starting a browser.
    void open(const QUrl &url) { urls << url.toString(); }
};

QString ipOf(int i)
{
    // Device i gets the address 10.0.0.i; for example 7 gives 10.0.0.7.
    return QStringLiteral("10.0.0.%1").arg(i);
}
QString macOf(int i)
{
    // The last MAC byte is i in two lower-case hex digits, so 4 gives 00:1a:2b:3c:4d:04 and 10
    // gives 00:1a:2b:3c:4d:0a.
    return QStringLiteral("00:1a:2b:3c:4d:%1").arg(i, 2, 16, QLatin1Char('0'));
}

} // namespace

// Each test gets a fresh window holding another line edit, the locator table and a count label,
// built in init and deleted in cleanup; the engine double is reset first, so every test starts
// with an empty ring and zeroed call counts.
class LocatorWidgetTest : public QObject
{
    Q_OBJECT

private:
    // Owns the line edit, the label and the table; deleting it destroys them all.
    QWidget *window = nullptr;
    // A second focus target, used to check that keys typed outside the table stay ordinary text.
    QLineEdit *otherField = nullptr;
    QLabel *label = nullptr;
    LocatorWidget *table = nullptr;
    // Lives as long as the test object, so the URL handler set in initTestCase stays valid for
    // every test; init clears its list.
    UrlSink sink;

    // Publishes one record through the ring and delivers its event.
    void arrive(const QString &ip, const QString &mac, const QString &type = QStringLiteral("T1"),
                const QString &name = QStringLiteral("dev"))
    {
        // A failed publish ends only this helper, but QtTest still marks the test as failed.
        QVERIFY(engine_double::publish(ip.toUtf8().constData(), mac.toUtf8().constData(),
                                       type.toUtf8().constData(), name.toUtf8().constData()));
        // Delivers only the queued notifications of the table's event type, so the record is
        // listed before the helper returns while other posted events wait.
        QCoreApplication::sendPostedEvents(table, devicesReadyEventType);
    }
    bool deliverOne()
    {
        DevicesReadyEvent event;
        // Sends a notification straight to the table without queuing it; the result is whether the
        // event was handled.
        return QCoreApplication::sendEvent(table, &event);
    }
    QStringList shown(int viewColumn) const
    {
        QStringList texts;
        // Reads through the proxy, so rows hidden by the search are left out and the order is the
        // view's.
        for (int row = 0; row < table->proxy->rowCount(); ++row)
            texts << table->proxy->index(row, viewColumn).data().toString();
        return texts;
    }
    void showAndFocusTable()
    {
        window->show();
        // Focus and key delivery need an exposed, active window; QTRY_VERIFY then polls until the
        // view really holds the focus.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        table->view->setFocus();
        QTRY_VERIFY(table->view->hasFocus());
    }
    void clickHeading(int section)
    {
        QHeaderView *header = table->view->horizontalHeader();
        // Clicks the middle of the section in header-viewport coordinates, which
        // sectionViewportPosition gives after any scrolling.
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

private slots:
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open"); }
    // Removes the handler before the sink, a member of this object, is destroyed.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    void init()
    {
        // One slice per drain unless a test asks for slices: the tests of a
        // single drain must not depend on how fast the machine is.
        drainSliceNs = std::numeric_limits<qint64>::max();
        // Resets the double before the table is made, since constructing the table starts
        // discovery and sends the first query.
        engine_double::reset();
        sink.urls.clear();
        window = new QWidget;
        window->resize(700, 400);
        otherField = new QLineEdit(window);
        label = new QLabel(QStringLiteral("0 devices"), window);
        // The table gets the label to write its device count into.
        table = new LocatorWidget(window, label);
        auto *layout = new QVBoxLayout(window);
        layout->addWidget(otherField);
        layout->addWidget(table);
        layout->addWidget(label);
        // Parented to the table, the tester is deleted with the window in cleanup.
        new QAbstractItemModelTester(table->proxy,
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, table);
    }
    void cleanup()
    {
        // The table, the label and the other field go with their parent; the pointers are cleared
        // so a test that rebuilds the window starts from null.
        delete window;
        window = nullptr;
        table = nullptr;
    }

    void constructionGivesEmptyTableWithSixHeadingsAndStartsDiscovery()
    {
        // The source keeps eight columns while the view below sees only six headings.
        QCOMPARE(table->model->columnCount(), 8);
        QCOMPARE(table->model->rowCount(), 0);
        QStringList headings;
        for (int c = 0; c < table->view->model()->columnCount(); ++c)
            headings << table->view->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headings, (QStringList{"Num", "IP Address", "MAC Address", "Type", "Name", ""}));
        QVERIFY(!table->view->verticalHeader()->isVisible());
        QVERIFY(table->view->verticalHeader()->isHidden());
        QCOMPARE(table->nextNumber, 0u);
        QVERIFY(discoveryStarted);
        QCOMPARE(engine_double::startCalls(), 1);
        // A whole burst of answers fits the ring.
        QCOMPARE(engine_double::requestedQueueLength(), 4096);
        // The double logs its calls in order: one start, then one query.
        QCOMPARE(engine_double::calls(), std::string("start query"));
        // Rows stand in arrival order: no arrow before the first click.
        QCOMPARE(table->view->horizontalHeader()->sortIndicatorSection(), -1);
        QCOMPARE(table->sortColumn, -1);
        QCOMPARE(table->sortOrder, Qt::AscendingOrder);
    }

    void onlyButtonColumnCarriesTheHeaderMark()
    {
        // Only the button source column, the last, answers Qt::UserRole with 1; the rest return an
        // invalid QVariant, and a failure names the column.
        for (int c = 0; c < 8; ++c) {
            const QVariant mark = table->model->headerData(c, Qt::Horizontal, Qt::UserRole);
            if (c == 7)
                QCOMPARE(mark, QVariant(1));
            else
                QVERIFY2(!mark.isValid(), qPrintable(QString::number(c)));
        }
    }

    void rowHoldsEightCentredCells()
    {
        arrive(ipOf(4), macOf(4), QStringLiteral("WX-200"), QStringLiteral("hall"));
        QCOMPARE(table->model->rowCount(), 1);
        // After the five shown cells come the two hidden ones and the button text with its spaces.
        const QStringList expected{"0",    "10.0.0.4", macOf(4), "WX-200",
                                   "hall", "1.4",      "r4",     " Configure "};
        for (int c = 0; c < 8; ++c) {
            QStandardItem *item = table->model->item(0, c);
            QCOMPARE(item->text(), expected[c]);
            QCOMPARE(item->textAlignment(), Qt::AlignCenter);
        }
        // The row height is the line height of the font built here plus 4.
        const int height =
            QFontMetrics(QFont(QStringLiteral("Configure"), -1, -1, false)).height() + 4;
        QCOMPARE(table->view->rowHeight(0), height);
    }

    void numberingStartsAtZeroAgainAfterRefreshAndSkipsDuplicates()
    {
        arrive(ipOf(1), macOf(1));
        arrive(ipOf(2), macOf(2));
        arrive(ipOf(1), macOf(1)); // answers again
        arrive(ipOf(3), macOf(3));
        QCOMPARE(shown(0), (QStringList{"0", "1", "2"}));
        QCOMPARE(table->nextNumber, 3u);

        // Refresh empties the table, restarts numbering at 0 and sends a second query.
        table->refresh();
        QCOMPARE(table->model->rowCount(), 0);
        QCOMPARE(table->nextNumber, 0u);
        QCOMPARE(engine_double::queryCalls(), 2);

        // A record still waiting in the ring at the refresh joins the new table.
        QVERIFY(engine_double::publish("10.0.0.9", "00:1a:2b:3c:4d:09", "T", "late", false));
        table->refresh();
        // The record published before this refresh was still unread; it is listed after the
        // refresh and so takes number 0 in the new table.
        QVERIFY(deliverOne());
        QCOMPARE(shown(0), QStringList{"0"});
        QCOMPARE(engine_double::queryCalls(), 3);
        // The rows went, and so did their MAC addresses.
        arrive(ipOf(1), macOf(1));
        QCOMPARE(shown(0), (QStringList{"0", "1"}));
    }

    void duplicateMacIsDropped_data()
    {
        QTest::addColumn<QString>("firstMac");
        QTest::addColumn<QString>("secondMac");
        QTest::addColumn<QString>("secondIp");
        QTest::addColumn<QString>("search");
        QTest::newRow("same text") << "00:1a:2b:3c:4d:ee"
                                   << "00:1a:2b:3c:4d:ee"
                                   << "10.0.0.1"
                                   << "";
        QTest::newRow("differs only in case") << "00:1a:2b:3c:4d:ee"
                                              << "00:1A:2B:3C:4D:EE"
                                              << "10.0.0.1"
                                              << "";
        // The search hides the first row before the duplicate arrives; the duplicate check must
        // still see it.
        QTest::newRow("listed row hidden by search") << "00:1a:2b:3c:4d:ee"
                                                     << "00:1A:2b:3C:4d:Ee"
                                                     << "10.0.0.1"
                                                     << "nomatch";
        QTest::newRow("answers again with another address") << "00:1a:2b:3c:4d:ee"
                                                            << "00:1a:2b:3c:4d:ee"
                                                            << "10.0.0.77"
                                                            << "";
        // Final and capital sigma: lower case keeps them apart, a
        // case-insensitive comparison does not.
        QTest::newRow("equal only when case folded")
            << QString::fromUtf8("00:1a:2b:3c:4d:\u03c2")
            << QString::fromUtf8("00:1A:2B:3C:4D:\u03a3") << "10.0.0.1"
            << "";
    }
    void duplicateMacIsDropped()
    {
        QFETCH(QString, firstMac);
        QFETCH(QString, secondMac);
        QFETCH(QString, secondIp);
        QFETCH(QString, search);
        // Guards the data: every pair must be equal under Qt's case-insensitive comparison, or the
        // row would not test dropping.
        QCOMPARE(QString::compare(firstMac, secondMac, Qt::CaseInsensitive), 0);
        arrive(ipOf(1), firstMac, QStringLiteral("T1"), QStringLiteral("first"));
        // An empty search hides nothing; nomatch hides the first row before the second arrives.
        table->proxy->setFilterWildcard(search);
        arrive(secondIp, secondMac, QStringLiteral("T2"), QStringLiteral("second"));
        // Only the first record stays, with its address, its MAC as first written and its name;
        // nextNumber 1 shows the dropped one took no number.
        QCOMPARE(table->model->rowCount(), 1);
        QCOMPARE(table->model->item(0, 1)->text(), QStringLiteral("10.0.0.1"));
        QCOMPARE(table->model->item(0, 2)->text(), firstMac);
        QCOMPARE(table->model->item(0, 4)->text(), QStringLiteral("first"));
        QCOMPARE(table->nextNumber, 1u);
    }

    // Steps: "add <n> <name>", "search <text>", "refresh".
    void countLabelCountsShownRowsOnlyWhenAdding_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one row") << QStringList{"add 1 alpha"} << "1 device";
        QTest::newRow("two rows") << QStringList{"add 1 alpha", "add 2 beta"} << "2 devices";
        // The label counts rows the proxy shows after an add: the new row is hidden too, so the
        // count is 0.
        QTest::newRow("new row and every other hidden")
            << QStringList{"add 1 alpha", "search nomatch", "add 2 beta"} << "0 devices";
        QTest::newRow("hidden rows not counted")
            << QStringList{"add 1 alpha", "search beta", "add 2 beta"} << "1 device";
        QTest::newRow("refresh leaves the text")
            << QStringList{"add 1 a", "add 2 b", "refresh"} << "2 devices";
        QTest::newRow("typing leaves the text")
            << QStringList{"add 1 a", "add 2 b", "search zzz"} << "2 devices";
        // The dropped duplicate leaves the label at the count of the last real add, though no row
        // is shown now.
        QTest::newRow("duplicate leaves the text")
            << QStringList{"add 1 alpha", "search nomatch", "add 1 alpha"} << "1 device";
        // Refresh leaves "3 devices" on the label; the first add afterwards counts the one new
        // row.
        QTest::newRow("first after refresh")
            << QStringList{"add 1 a", "add 2 b", "add 3 c", "refresh", "add 4 d"} << "1 device";
    }
    void countLabelCountsShownRowsOnlyWhenAdding()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        for (const QString &step : steps) {
            // add uses n for both the address and the MAC; any step that is neither add nor search
            // is a refresh.
            const QStringList words = step.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("add"))
                arrive(ipOf(words[1].toInt()), macOf(words[1].toInt()), QStringLiteral("T"),
                       words[2]);
            else if (words[0] == QLatin1String("search"))
                table->proxy->setFilterWildcard(words[1]);
            else
                table->refresh();
        }
        // One device gives the singular form, any other count the plural.
        QCOMPARE(label->text(), expected);
    }

    void burstIsDrainedByOneEventAndLaterEventsAreConsumed()
    {
        for (int i = 1; i <= 5; ++i)
            QVERIFY(engine_double::publish(qPrintable(ipOf(i)), qPrintable(macOf(i)), "T", "d"));
        // One notification drains every waiting record in a single pass, in arrival order.
        QVERIFY(deliverOne());
        QCOMPARE(shown(1), (QStringList{ipOf(1), ipOf(2), ipOf(3), ipOf(4), ipOf(5)}));
        // Equal indexes mean the ring is empty.
        QCOMPARE(mdns_ring_read.load(), mdns_ring_write.load());
        // The five posted events still come; they find the ring empty.
        QCoreApplication::sendPostedEvents(table, devicesReadyEventType);
        // A further direct notification on the empty ring is still handled and also adds nothing.
        QVERIFY(deliverOne());
        QCOMPARE(table->model->rowCount(), 5);
    }

    // A burst drained one row per slice ends in the table one drain gives:
    // numbers, duplicates (hidden rows too), sorted places, label, widths.
    void slicedDrainEndsInTheTableOfOneDrain_data()
    {
        QTest::addColumn<int>("sortColumn");
        QTest::addColumn<int>("sortOrder");
        QTest::addColumn<QString>("search");
        QTest::newRow("arrival order") << -1 << int(Qt::AscendingOrder) << QString();
        QTest::newRow("by address") << 1 << int(Qt::AscendingOrder) << QString();
        QTest::newRow("by type, descending, ties") << 3 << int(Qt::DescendingOrder) << QString();
        QTest::newRow("by name, rows hidden") << 4 << int(Qt::AscendingOrder) << "*b*";
    }
    void slicedDrainEndsInTheTableOfOneDrain()
    {
        QFETCH(int, sortColumn);
        QFETCH(int, sortOrder);
        QFETCH(QString, search);
        // Everything a drain leaves behind: rows in view order with all eight source cells, hidden
        // ones included, the label text, the next number and each view column's width.
        struct Snapshot {
            QList<QStringList> rows; // in view order, every source column
            QString label;
            uint32_t next;
            QList<int> widths;
            bool operator==(const Snapshot &o) const
            {
                return rows == o.rows && label == o.label && next == o.next && widths == o.widths;
            }
        };
        // Each run rebuilds the fixture through cleanup and init, then sets the slice, the
        // remembered sort and the search before any record is published, so both runs start alike.
        auto run = [&](qint64 slice, int *turns, Snapshot *shot) {
            cleanup();
            init();
            drainSliceNs = slice;
            table->sortColumn = sortColumn;
            table->sortOrder = Qt::SortOrder(sortOrder);
            table->proxy->setFilterWildcard(search);
            window->show();
            const char *types[] = {"T2", "T1", "T3"};
            const char *names[] = {"alpha", "beta", "abba", "gamma"};
            for (int i = 0; i < 40; ++i) {
                // Every fifth a repeat of an earlier device, its MAC in upper case.
                const int device = i % 5 == 4 ? i / 2 : i;
                QString mac = macOf(device);
                if (device != i) mac = mac.toUpper();
                QVERIFY(engine_double::publish(qPrintable(ipOf(40 - i)), qPrintable(mac),
                                               types[i % 3], names[i % 4], i == 0));
            }
            *turns = 0;
            // Turns the event loop until the ring is read out and no continuation slice is
            // pending; the cap of 1000 turns keeps a stuck drain from hanging the test.
            while (mdns_ring_read.load() != mdns_ring_write.load() || table->drainContinues) {
                QCoreApplication::processEvents();
                ++*turns;
                QVERIFY(*turns < 1000);
            }
            for (int row = 0; row < table->proxy->rowCount(); ++row) {
                QStringList cells;
                // Maps the view row back to the source row so the hidden cells can be read too.
                const int source = table->proxy->mapToSource(table->proxy->index(row, 0)).row();
                for (int column = 0; column < table->model->columnCount(); ++column)
                    cells << table->model->item(source, column)->text();
                shot->rows << cells;
            }
            shot->label = label->text();
            shot->next = table->nextNumber;
            for (int column = 0; column < table->proxy->columnCount(); ++column)
                shot->widths << table->view->horizontalHeader()->sectionSize(column);
        };
        int wholeTurns = 0, slicedTurns = 0;
        Snapshot whole, sliced;
        run(std::numeric_limits<qint64>::max(), &wholeTurns, &whole);
        // A QVERIFY inside the lambda leaves only the lambda, so the failure flag is checked here
        // before the second run.
        if (QTest::currentTestFailed()) return;
        run(0, &slicedTurns, &sliced);
        if (QTest::currentTestFailed()) return;
        // More turns show the zero slice really split the drain instead of finishing it in one
        // event.
        QVERIFY(slicedTurns > wholeTurns);
        // Some records are repeats, so fewer than forty numbers are used, but more than twenty.
        QVERIFY(sliced.next > 20u && sliced.next < 40u);
        QCOMPARE(sliced.label, whole.label);
        QCOMPARE(sliced.widths, whole.widths);
        QCOMPARE(sliced.rows, whole.rows);
        // The separate comparisons above point at the field that differs; this one checks the
        // whole snapshot, the next number included.
        QVERIFY(sliced == whole);
    }

    // Between two slices the event loop has its turn: an event posted after
    // the notification runs while the burst is still being listed.
    void eventsQueuedDuringABurstRunBetweenSlices()
    {
        // A zero slice lets each slice list one row before handing back to the event loop.
        drainSliceNs = 0;
        for (int i = 1; i <= 5; ++i)
            QVERIFY(engine_double::publish(qPrintable(ipOf(i)), qPrintable(macOf(i)), "T", "d",
                                           i == 1));
        QList<int> rowsSeen;
        // Queued after the notification the first publish posted, this call runs on a turn of the
        // event loop between two slices.
        QMetaObject::invokeMethod(
            this, [&] { rowsSeen << table->model->rowCount(); }, Qt::QueuedConnection);
        QTRY_COMPARE(table->model->rowCount(), 5);
        QTRY_VERIFY(!table->drainContinues);
        // It ran exactly once, with part of the burst listed: more than none and fewer than five
        // rows.
        QCOMPARE(rowsSeen.size(), 1);
        QVERIFY2(rowsSeen[0] > 0 && rowsSeen[0] < 5, qPrintable(QString::number(rowsSeen[0])));
        QCOMPARE(shown(1), (QStringList{ipOf(1), ipOf(2), ipOf(3), ipOf(4), ipOf(5)}));
        QCOMPARE(label->text(), QStringLiteral("5 devices"));
    }

    void notificationsDuringASlicedDrainLeaveTheRecordsToIt()
    {
        drainSliceNs = 0;
        for (int i = 1; i <= 4; ++i)
            QVERIFY(engine_double::publish(qPrintable(ipOf(i)), qPrintable(macOf(i)), "T", "d"));
        // Four notifications are queued; each finds a slice queued after the first.
        QCoreApplication::sendPostedEvents(table, devicesReadyEventType);
        QCOMPARE(table->model->rowCount(), 1);
        QVERIFY(table->drainContinues);
        QList<int> perTurn;
        // Each pass delivers the one queued slice, which lists one row and queues the next until
        // the ring is empty.
        while (table->drainContinues) {
            QCoreApplication::sendPostedEvents();
            perTurn << table->model->rowCount();
        }
        QCOMPARE(perTurn, (QList<int>{2, 3, 4}));
    }

    void ringIndexesWrapPastCapacity()
    {
        // One device answering until the ring is nearly round, then twenty
        // new ones in the slots on both sides of the wrap.
        QCOMPARE(mdns_ring_capacity, 4096u);
        // 4086 copies of one device, read by one drain into a single row; the read index then
        // stands at 4086.
        for (uint32_t i = 0; i + 10 < mdns_ring_capacity; ++i)
            QVERIFY(engine_double::publish("10.0.0.1", "00:00:00:00:00:00", "T", "d", false));
        QVERIFY(deliverOne());
        QStringList macs{QStringLiteral("00:00:00:00:00:00")};
        for (int i = 1; i <= 20; ++i) {
            macs << QStringLiteral("00:00:00:00:00:%1").arg(i, 2, 16, QLatin1Char('0'));
            // The twenty new records fill slots 4086 to 4105, ten on each side of 4096.
            QVERIFY(engine_double::publish("10.0.0.2", qPrintable(macs.last()), "T", "d", false));
        }
        QVERIFY(deliverOne());
        // Read stops at 4106, capacity plus 10: the indexes keep counting past the capacity rather
        // than restarting at 0.
        QCOMPARE(mdns_ring_read.load(), mdns_ring_capacity + 10);
        QCOMPARE(shown(2), macs);
        // One row for the repeated device and twenty new ones, numbered 0 to 20.
        QCOMPARE(shown(0).last(), QStringLiteral("20"));
    }

    void readIndexAdvancesOnlyAfterRowIsAdded()
    {
        QList<uint32_t> readAtInsert;
        // Records the read index each time a row enters the model.
        connect(table->model, &QStandardItemModel::rowsInserted, this,
                [&] { readAtInsert << mdns_ring_read.load(); });
        for (int i = 1; i <= 3; ++i)
            QVERIFY(
                engine_double::publish(qPrintable(ipOf(i)), qPrintable(macOf(i)), "T", "d", false));
        QVERIFY(deliverOne());
        // At each insert the index still points at the record being listed, so a record leaves the
        // ring only once its row is in the model.
        QCOMPARE(readAtInsert, (QList<uint32_t>{0, 1, 2}));
        QCOMPARE(mdns_ring_read.load(), 3u);
    }

    void recordPublishedDuringDrainIsTakenBySameDrain()
    {
        bool published = false;
        // Publishes a second record, once, while the drain is inserting the first.
        connect(table->model, &QStandardItemModel::rowsInserted, this, [&] {
            if (!published)
                published =
                    engine_double::publish("10.0.0.2", "00:1a:2b:3c:4d:02", "T", "d", false);
        });
        QVERIFY(engine_double::publish("10.0.0.1", "00:1a:2b:3c:4d:01", "T", "d", false));
        QVERIFY(deliverOne());
        QVERIFY(published);
        // The same drain listed the record published in its middle, so it looks at the write index
        // again after each row.
        QCOMPARE(shown(1), (QStringList{"10.0.0.1", "10.0.0.2"}));
    }

    void otherEventsPassTheFilterUntouched_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("paint") << int(QEvent::Paint);
        QTest::newRow("resize") << int(QEvent::Resize);
        QTest::newRow("key press") << int(QEvent::KeyPress);
        QTest::newRow("mouse press") << int(QEvent::MouseButtonPress);
        // A freshly registered type is a user event other than the table's own.
        QTest::newRow("another user type") << QEvent::registerEventType();
    }
    void otherEventsPassTheFilterUntouched()
    {
        QFETCH(int, type);
        QVERIFY(engine_double::publish("10.0.0.1", "00:1a:2b:3c:4d:01", "T", "d", false));
        QEvent event(static_cast<QEvent::Type>(type));
        // The filter returns false for these events and reads nothing from the ring.
        QVERIFY(!deviceEventFilter.eventFilter(table, &event));
        QCOMPARE(table->model->rowCount(), 0);
        // A read index of 0 shows the record is still waiting.
        QCOMPARE(mdns_ring_read.load(), 0u);
    }

    void newRowLandsInPlaceOfRememberedSort()
    {
        showAndFocusTable();
        for (int i : {7, 3, 9})
            arrive(ipOf(i), macOf(i));
        // With no sort yet, rows stand in arrival order.
        QCOMPARE(shown(1), (QStringList{ipOf(7), ipOf(3), ipOf(9)}));

        // The first click sorts ascending and is remembered for new rows.
        clickHeading(1);
        QCOMPARE(shown(1), (QStringList{ipOf(3), ipOf(7), ipOf(9)}));
        arrive(ipOf(5), macOf(5));
        QCOMPARE(shown(1), (QStringList{ipOf(3), ipOf(5), ipOf(7), ipOf(9)}));

        clickHeading(1);
        arrive(ipOf(4), macOf(4));
        QCOMPARE(shown(1), (QStringList{ipOf(9), ipOf(7), ipOf(5), ipOf(4), ipOf(3)}));
        QCOMPARE(table->view->horizontalHeader()->sortIndicatorSection(), 1);
        QCOMPARE(table->view->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    void clickOnButtonHeadingChangesNothing_data()
    {
        QTest::addColumn<int>("ipClicks");
        QTest::newRow("before any sort") << 0;
        QTest::newRow("after ascending by address") << 1;
        QTest::newRow("after descending by address") << 2;
    }
    void clickOnButtonHeadingChangesNothing()
    {
        QFETCH(int, ipClicks);
        showAndFocusTable();
        for (int i : {7, 3, 9})
            arrive(ipOf(i), macOf(i));
        for (int i = 0; i < ipClicks; ++i)
            clickHeading(1);
        QHeaderView *header = table->view->horizontalHeader();
        const QStringList before = shown(1);
        const int section = header->sortIndicatorSection();
        const Qt::SortOrder order = header->sortIndicatorOrder();
        const int column = table->sortColumn;

        // Two clicks on the empty button heading, enough to toggle any sort twice, must change
        // neither the rows, the arrow nor the remembered column.
        clickHeading(5);
        clickHeading(5);
        QCOMPARE(shown(1), before);
        QCOMPARE(header->sortIndicatorSection(), section);
        QCOMPARE(header->sortIndicatorOrder(), order);
        QCOMPARE(table->sortColumn, column);

        // A later device still goes by the remembered column and order.
        arrive(ipOf(5), macOf(5));
        QStringList expected = before;
        // With no sort, the new device simply goes last.
        if (ipClicks == 0)
            expected << ipOf(5);
        else
            expected.insert(ipClicks == 1 ? 1 : 2, ipOf(5)); // between 3 and 7 either way
        QCOMPARE(shown(1), expected);
    }

    // Steps: key names ("space", "shift+return", "enter", "down", "up"),
    // "clear" (no current row), "hover <row>" (the pointer opens that row's
    // live button).
    void keysOpenTheCurrentRowsPage_data()
    {
        QTest::addColumn<int>("startColumn");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("opened");
        QTest::newRow("space") << 0 << QStringList{"space"} << QList<int>{1};
        QTest::newRow("return") << 2 << QStringList{"return"} << QList<int>{1};
        QTest::newRow("keypad enter") << 4 << QStringList{"enter"} << QList<int>{1};
        QTest::newRow("with shift or ctrl")
            << 1 << QStringList{"shift+space", "ctrl+return", "shift+enter", "ctrl+space"}
            << QList<int>{1, 1, 1, 1};
        QTest::newRow("space after down opens the new current row")
            << 0 << QStringList{"space", "down", "space"} << QList<int>{1, 2};
        QTest::newRow("second return opens again")
            << 3 << QStringList{"return", "return"} << QList<int>{1, 1};
        // Return on row 0 opens 1, two downs reach row 2 where enter opens 3, up goes to row 1 and
        // space opens 2.
        QTest::newRow("each key acts on the row current then")
            << 0 << QStringList{"return", "down", "down", "enter", "up", "space"}
            << QList<int>{1, 3, 2};
        QTest::newRow("no current row opens nothing")
            << 0 << QStringList{"clear", "space", "return", "enter"} << QList<int>{};
        QTest::newRow("hover button in the current cell is clicked")
            << 0 << QStringList{"hover 0", "space", "down", "return"} << QList<int>{1, 2};
        // The live button of row 2 is not the current row's, so space opens row 0's page and, with
        // no current row, the second space opens nothing.
        QTest::newRow("hover button of another row is not clicked")
            << 0 << QStringList{"hover 2", "space", "clear", "space"} << QList<int>{1};
        // Refresh clears the current index; the rows are listed again but none is current.
        QTest::newRow("after refresh nothing is current")
            << 0 << QStringList{"space", "refresh", "space"} << QList<int>{1};
    }
    void keysOpenTheCurrentRowsPage()
    {
        QFETCH(int, startColumn);
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, opened);
        for (int i = 1; i <= 3; ++i)
            arrive(ipOf(i), macOf(i));
        showAndFocusTable();
        QTableView *view = table->view;
        // The start column varies: the keys open the page whichever cell of the row is current.
        view->setCurrentIndex(view->model()->index(0, startColumn));

        for (const QString &step : steps) {
            if (step == QLatin1String("clear")) {
                view->setCurrentIndex(QModelIndex());
                continue;
            }
            if (step == QLatin1String("refresh")) {
                table->refresh();
                for (int i = 1; i <= 3; ++i)
                    arrive(ipOf(i), macOf(i));
                continue;
            }
            if (step.startsWith(QLatin1String("hover "))) {
                // Simulates the pointer entering the button cell of that row; the check after it
                // confirms the live button was made.
                table->delegate->cellEntered(view->model()->index(step.mid(6).toInt(), 5));
                QVERIFY(view->indexWidget(view->model()->index(step.mid(6).toInt(), 5)));
                continue;
            }
            Qt::KeyboardModifiers mods;
            QString key = step;
            if (key.startsWith(QLatin1String("shift+"))) {
                mods = Qt::ShiftModifier;
                key = key.mid(6);
            } else if (key.startsWith(QLatin1String("ctrl+"))) {
                mods = Qt::ControlModifier;
                key = key.mid(5);
            }
            // Any other key name falls through to Up.
            const Qt::Key code = key == QLatin1String("space")    ? Qt::Key_Space
                                 : key == QLatin1String("return") ? Qt::Key_Return
                                 : key == QLatin1String("enter")  ? Qt::Key_Enter
                                 : key == QLatin1String("down")   ? Qt::Key_Down
                                                                  : Qt::Key_Up;
            // Sent to whichever widget holds the focus, as a real key would be, so a live button
            // with focus would receive it.
            QTest::keyClick(QApplication::focusWidget(), code, mods);
            // Opening a page must leave the focus on the view.
            QVERIFY2(view->hasFocus(), qPrintable(step));
        }
        QStringList expected;
        for (int i : opened)
            expected << QStringLiteral("http://") + ipOf(i);
        QCOMPARE(sink.urls, expected);
        // Space never reached the view: the selection is still the current row's.
        if (view->currentIndex().isValid()) {
            const QModelIndexList rows = view->selectionModel()->selectedRows();
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].row(), view->currentIndex().row());
        }
    }

    void keyHandlerConsumesOnlyActivationKeysOnFocusedTable_data()
    {
        // consumed is whether the table's filter swallows the event: space, return and enter
        // presses on the focused view, even with no current row; releases, other keys and presses
        // while focus is elsewhere pass.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("tableFocused");
        QTest::addColumn<bool>("rowCurrent");
        QTest::addColumn<bool>("consumed");
        const int press = QEvent::KeyPress;
        QTest::newRow("space") << press << int(Qt::Key_Space) << true << true << true;
        QTest::newRow("enter") << press << int(Qt::Key_Enter) << true << true << true;
        QTest::newRow("space, no current row")
            << press << int(Qt::Key_Space) << true << false << true;
        QTest::newRow("return, no current row")
            << press << int(Qt::Key_Return) << true << false << true;
        QTest::newRow("space, focus elsewhere")
            << press << int(Qt::Key_Space) << false << true << false;
        QTest::newRow("return, focus elsewhere")
            << press << int(Qt::Key_Return) << false << true << false;
        QTest::newRow("letter") << press << int(Qt::Key_A) << true << true << false;
        QTest::newRow("down") << press << int(Qt::Key_Down) << true << true << false;
        QTest::newRow("tab") << press << int(Qt::Key_Tab) << true << true << false;
        QTest::newRow("space released")
            << int(QEvent::KeyRelease) << int(Qt::Key_Space) << true << true << false;
    }
    void keyHandlerConsumesOnlyActivationKeysOnFocusedTable()
    {
        QFETCH(int, type);
        QFETCH(int, key);
        QFETCH(bool, tableFocused);
        QFETCH(bool, rowCurrent);
        QFETCH(bool, consumed);
        arrive(ipOf(1), macOf(1));
        showAndFocusTable();
        // Focusing the view makes its first cell current; set it either way.
        table->view->setCurrentIndex(rowCurrent ? table->view->model()->index(0, 0)
                                                : QModelIndex());
        if (!tableFocused) {
            otherField->setFocus();
            QTRY_VERIFY(otherField->hasFocus());
        }
        QKeyEvent event(static_cast<QEvent::Type>(type), key, Qt::NoModifier);
        // Calls the table's filter directly with the view as the watched object.
        QCOMPARE(table->eventFilter(table->view, &event), consumed);
        // A page opens only when the key was taken and a row was current.
        QCOMPARE(sink.urls.size(), consumed && rowCurrent ? 1 : 0);
    }

    void spaceInSearchFieldTypesABlank()
    {
        arrive(ipOf(1), macOf(1));
        showAndFocusTable();
        table->view->setCurrentIndex(table->view->model()->index(0, 0));
        otherField->setFocus();
        QTRY_VERIFY(otherField->hasFocus());
        // keyClicks types each character, so the space must reach the field as text.
        QTest::keyClicks(otherField, QStringLiteral("a b"));
        QTest::keyClick(otherField, Qt::Key_Return);
        QCOMPARE(otherField->text(), QStringLiteral("a b"));
        // Neither the space nor return in the other field opened a page.
        QVERIFY(sink.urls.isEmpty());
    }

    void buttonColumnFitsTheLiveButton_data()
    {
        QTest::addColumn<int>("tablePointSize");
        QTest::newRow("small table font") << 5;
        // 0 keeps the view's default font.
        QTest::newRow("default table font") << 0;
    }
    void buttonColumnFitsTheLiveButton()
    {
        QFETCH(int, tablePointSize);
        if (tablePointSize > 0) {
            QFont small = table->view->font();
            small.setPointSize(tablePointSize);
            table->view->setFont(small);
        }
        showAndFocusTable();
        arrive(ipOf(1), macOf(1));
        arrive(ipOf(2), macOf(2));
        const QModelIndex cell = table->view->model()->index(1, 5);
        table->delegate->cellEntered(cell);
        auto *button = qobject_cast<QPushButton *>(table->view->indexWidget(cell));
        QVERIFY(button);
        // Lets pending layout and resize events run before widths are read.
        QCoreApplication::processEvents();
        const int columnWidth = table->view->columnWidth(5);
        QVERIFY2(
            columnWidth >= button->minimumWidth(),
            qPrintable(QStringLiteral("%1 < %2").arg(columnWidth).arg(button->minimumWidth())));
        QVERIFY2(
            columnWidth >= button->sizeHint().width(),
            qPrintable(QStringLiteral("%1 < %2").arg(columnWidth).arg(button->sizeHint().width())));
        // The live button lies entirely inside its cell.
        QVERIFY(table->view->visualRect(cell).contains(button->geometry()));
        // The Name column stretches to take the spare width, while the address column keeps the
        // width set by code instead of by dragging.
        QCOMPARE(table->view->horizontalHeader()->sectionResizeMode(4), QHeaderView::Stretch);
        QCOMPARE(table->view->horizontalHeader()->sectionResizeMode(1), QHeaderView::Fixed);
    }

    // Widths the view itself would give the columns before the name: the
    // widest shown cell or the heading.
    int fittedToCells(int column) const
    {
        // Public in the base class, protected in QTableView.
        return static_cast<const QAbstractItemView *>(table->view)->sizeHintForColumn(column);
    }
    // Columns 0 to 3 only: the Name column stretches, so its width follows the window instead.
    QList<int> fittedWidths() const
    {
        QHeaderView *header = table->view->horizontalHeader();
        QList<int> widths;
        // Each width is clamped to the header's minimum and maximum section size, the limits any
        // section width keeps.
        for (int c = 0; c < 4; ++c)
            widths << qBound(header->minimumSectionSize(),
                             qMax(header->sectionSizeHint(c), fittedToCells(c)),
                             header->maximumSectionSize());
        return widths;
    }
    QList<int> columnWidths() const
    {
        QList<int> widths;
        for (int c = 0; c < 4; ++c)
            widths << table->view->columnWidth(c);
        return widths;
    }

    // Widths follow the widest visible cell as rows arrive or a search reveals them, stay when
    // rows are hidden, and return to the empty table's widths only on refresh.
    void columnsFitTheirWidestShownCellAndShrinkOnlyOnRefresh()
    {
        showAndFocusTable();
        const QList<int> empty = columnWidths();
        QCOMPARE(empty, fittedWidths());

        arrive(ipOf(1), macOf(1), QStringLiteral("T"), QStringLiteral("a"));
        // A long address and type widen their columns beyond the empty table's.
        arrive(QStringLiteral("192.168.100.200"), macOf(2), QStringLiteral("Thermostat-2000"));
        QCOMPARE(columnWidths(), fittedWidths());
        QVERIFY(columnWidths()[1] > empty[1]);

        // Hidden on arrival, measured when the search lets it through.
        table->proxy->setFilterWildcard(QStringLiteral("10.0.0.1"));
        arrive(ipOf(3), macOf(3), QStringLiteral("WWWWWWWWWWWWWWW"));
        const QList<int> beforeReveal = columnWidths();
        table->proxy->setFilterWildcard(QString());
        QCOMPARE(columnWidths(), fittedWidths());
        QVERIFY(columnWidths()[3] > beforeReveal[3]);

        // Hiding the widest rows leaves the widths.
        const QList<int> widest = columnWidths();
        table->proxy->setFilterWildcard(QStringLiteral("10.0.0.1"));
        // The search hides the wide rows and another arrival comes in; the columns must not
        // shrink.
        arrive(ipOf(4), macOf(4));
        QCOMPARE(columnWidths(), widest);

        table->proxy->setFilterWildcard(QString());
        table->refresh();
        // After a refresh the widths fall back to those of the empty table.
        QCOMPARE(columnWidths(), empty);
        arrive(ipOf(5), macOf(5));
        QCOMPARE(columnWidths(), fittedWidths());
    }

    // The header keeps rows at least as high as its own font needs, so with a
    // large table font they are higher than the "Configure" font's height + 4.
    // The live button must still cover its cell as the painted one does, or
    // it shrinks on hover and clips its label.
    void liveButtonFillsARowHigherThanItsFont()
    {
        QFont large = table->view->font();
        large.setPointSize(26);
        table->view->setFont(large);
        showAndFocusTable();
        arrive(ipOf(1), macOf(1));
        arrive(ipOf(2), macOf(2));
        // Builds the font from the button label text, spaces included, and measures its line
        // height.
        const QFontMetrics configure(QFont(QStringLiteral(" Configure "), -1, -1, false));
        const QModelIndex cell = table->view->model()->index(1, 5);
        const QRect rect = table->view->visualRect(cell);
        // Guards the setup: only a row higher than this font needs tests the stretching.
        QVERIFY2(rect.height() > configure.height() + 4, "rows are not higher than the font");

        table->delegate->cellEntered(cell);
        auto *hovered = qobject_cast<QPushButton *>(table->view->indexWidget(cell));
        QVERIFY(hovered);
        // The hovered button takes exactly the cell's rectangle.
        QCOMPARE(hovered->geometry(), rect);

        // The keyboard road makes its button the same way.
        table->view->setCurrentIndex(table->view->model()->index(0, 0));
        const QModelIndex first = table->view->model()->index(0, 5);
        // Opening the editor on the button cell takes the keyboard's path to a live button.
        table->view->edit(first);
        auto *typed = qobject_cast<QPushButton *>(table->view->indexWidget(first));
        QVERIFY(typed);
        QCOMPARE(typed->geometry(), table->view->visualRect(first));
    }

    void failedStartSendsNoQueryButRefreshStillEmpties()
    {
        // Removes the window init built so a table can be made with failing engine calls, set
        // before construction since the constructor starts discovery.
        delete window;
        engine_double::reset();
        engine_double::setStartResult(-1);
        engine_double::setRestartResult(-1);
        window = new QWidget;
        label = new QLabel(window);
        table = new LocatorWidget(window, label);
        QVERIFY(!discoveryStarted);
        QCOMPARE(engine_double::startCalls(), 1);
        // Zero-initialised, so every text field not written stays empty.
        device_record record{};
        std::snprintf(record.ip, sizeof record.ip, "10.0.0.1");
        std::snprintf(record.mac, sizeof record.mac, "00:1a:2b:3c:4d:01");
        // Rows can still be added directly although discovery never started.
        table->addDevice(&record);
        QCOMPARE(table->model->rowCount(), 1);
        table->refresh();
        table->refresh();
        QCOMPARE(table->model->rowCount(), 0);
        QCOMPARE(table->nextNumber, 0u);
        // No query follows a failed start, and each refresh only tries to restart.
        QCOMPARE(engine_double::calls(), std::string("start restart restart"));
        delete window;
        window = nullptr;
        // Destroying the table stops the engine once, even after a failed start.
        QCOMPARE(engine_double::stopCalls(), 1);
    }

    void destroyingStopsDiscoveryAndDropsQueuedEvents()
    {
        QVERIFY(engine_double::publish("10.0.0.1", "00:1a:2b:3c:4d:01", "T", "d"));
        QVERIFY(discoveryStarted);
        // Deleting the window destroys the table while its notification is still queued.
        delete window;
        window = nullptr;
        QCOMPARE(engine_double::stopCalls(), 1);
        QVERIFY(!engine_double::running());
        QVERIFY(!discoveryStarted);
        // Qt drops posted events for a destroyed receiver, so this turn of the loop reaches no
        // deleted table.
        QCoreApplication::processEvents();
    }

    // Texts from the network: UTF-8, with nothing that breaks or disguises a row.
    void recordTextsShowAsWrittenAndSafe_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        // U+FFFD, the replacement character, marks each bad or unsafe sequence.
        const QChar bad(0xFFFD);
        QTest::newRow("ascii") << QByteArray("Lab 3") << "Lab 3";
        QTest::newRow("UTF-8 name shows as written") << QByteArray("K\xc3\xbc"
                                                                   "che S\xc3\xbc"
                                                                   "d")
                                                     << QString::fromUtf8("K\u00fcche S\u00fcd");
        QTest::newRow("four-byte character")
            << QByteArray("x\xf0\x9f\x8c\xb5y") << QString::fromUtf8("x\U0001F335y");
        // The two bytes starting a three-byte character do not complete it, and the fragment shows
        // as a single replacement.
        QTest::newRow("sequence cut by the 16-byte limit is one replacement")
            << QByteArray("abcdefghijklmn\xe2\x82") << QStringLiteral("abcdefghijklmn") + bad;
        QTest::newRow("four-byte character cut after three bytes")
            << QByteArray("abcdefghijklm\xf0\x9f\x8c") << QStringLiteral("abcdefghijklm") + bad;
        QTest::newRow("lone lead byte at the end")
            << QByteArray("ab\xc3") << QStringLiteral("ab") + bad;
        QTest::newRow("Latin-1 byte is not UTF-8")
            << QByteArray("caf\xe9") << QStringLiteral("caf") + bad;
        // Each control character becomes its own replacement while the rest of the text stays.
        QTest::newRow("newline and tab")
            << QByteArray("a\nb\tc") << QStringLiteral("a") + bad + "b" + bad + "c";
        QTest::newRow("escape and delete")
            << QByteArray("a\x1b[2Jb\x7f") << QStringLiteral("a") + bad + "[2Jb" + bad;
        QTest::newRow("C1 control") << QByteArray("a\xc2\x85"
                                                  "b")
                                    << QStringLiteral("a") + bad + "b";
        QTest::newRow("right-to-left override") << QByteArray("cod\xe2\x80\xae"
                                                              "exe.txt")
                                                << QStringLiteral("cod") + bad + "exe.txt";
        QTest::newRow("zero width space and joiner") << QByteArray("a\xe2\x80\x8b"
                                                                   "b\xe2\x80\x8d")
                                                     << QStringLiteral("a") + bad + "b" + bad;
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8"
                                                      "b")
                                        << QStringLiteral("a") + bad + "b";
        // A character outside the BMP is two UTF-16 units but still one replacement.
        QTest::newRow("language tag outside the BMP") << QByteArray("a\xf3\xa0\x80\x81"
                                                                    "b")
                                                      << QStringLiteral("a") + bad + "b";
    }
    void recordTextsShowAsWrittenAndSafe()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        device_record record{};
        std::snprintf(record.ip, sizeof record.ip, "10.0.0.1");
        std::snprintf(record.mac, sizeof record.mac, "00:1a:2b:3c:4d:01");
        // The Type field gets at most the first 15 bytes of the same text.
        std::snprintf(record.type, sizeof record.type, "%s", name.left(15).constData());
        std::snprintf(record.name, sizeof record.name, "%s", name.constData());
        QVERIFY(engine_double::publishRecord(record));
        QCoreApplication::sendPostedEvents(table, devicesReadyEventType);
        QCOMPARE(table->model->item(0, 4)->text(), shown);
        // Type is checked only when the whole text fit into it.
        if (name.size() <= 15) QCOMPARE(table->model->item(0, 3)->text(), shown);
    }

    // The window and the terminal escaper share one rule; it must be what
    // Qt calls controls, format characters and line or paragraph separators.
    void unsafeCharactersAreQtsControlsFormatsAndSeparators()
    {
        // Checks every code point up to U+10FFFF, surrogates included, and names the first one
        // where the two rules differ.
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            const QChar::Category category = QChar::category(c);
            const bool qtUnsafe =
                category == QChar::Other_Control || category == QChar::Other_Format ||
                category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
            if (text_char_unsafe(c) != qtUnsafe)
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0'))));
        }
    }

    void unterminatedFieldIsReadToItsEndOnly()
    {
        device_record record{};
        std::memset(record.name, 'n', sizeof record.name);
        std::memset(record.mac, 'm', sizeof record.mac); // runs straight into ip
        std::snprintf(record.ip, sizeof record.ip, "10.0.0.1");
        // Each text field must be read only to its own size when it has no terminator.
        table->addDevice(&record);
        QCOMPARE(table->model->item(0, 4)->text(), QString(sizeof record.name, QLatin1Char('n')));
        // The MAC text stops at the end of its field and takes none of the address after it.
        QCOMPARE(table->model->item(0, 2)->text(), QString(sizeof record.mac, QLatin1Char('m')));
    }

    void convertMacFillsTheNumbers_data()
    {
        QTest::addColumn<QByteArray>("mac");
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<int>("result");
        QTest::addColumn<uint>("macHi");
        QTest::addColumn<uint>("macLo");
        QTest::addColumn<QByteArray>("ipBytes");
        QTest::newRow("valid") << QByteArray("00:1A:2b:3c:4D:ff") << QByteArray("192.168.1.20") << 0
                               << 0x001Au << 0x2b3c4dffu << QByteArray("\xc0\xa8\x01\x14", 4);
        // Sixteen characters instead of seventeen; the call returns -1 and leaves the numbers and
        // the address bytes at zero.
        QTest::newRow("short mac") << QByteArray("00:1a:2b:3c:4d:f") << QByteArray("10.0.0.1") << -1
                                   << 0u << 0u << QByteArray(4, '\0');
        QTest::newRow("empty mac")
            << QByteArray("") << QByteArray("10.0.0.1") << -1 << 0u << 0u << QByteArray(4, '\0');
    }
    void convertMacFillsTheNumbers()
    {
        QFETCH(QByteArray, mac);
        QFETCH(QByteArray, ip);
        QFETCH(int, result);
        QFETCH(uint, macHi);
        QFETCH(uint, macLo);
        QFETCH(QByteArray, ipBytes);
        device_record record{};
        std::snprintf(record.mac, sizeof record.mac, "%s", mac.constData());
        std::snprintf(record.ip, sizeof record.ip, "%s", ip.constData());
        // A failed conversion logs a debug line; ignoreMessage expects it and fails the test if it
        // is not printed.
        if (result < 0)
            QTest::ignoreMessage(
                QtDebugMsg, QRegularExpression("^convert_mac: string length not valid for mac: "));
        QCOMPARE(table->convert_mac(&record), result);
        QCOMPARE(record.mac_hi, macHi);
        QCOMPARE(record.mac_lo, macLo);
        // Reads the four address bytes as they lie in memory.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&record.ip_addr), 4), ipBytes);
    }
};

// QTEST_MAIN makes a QApplication, which the widgets need.
QTEST_MAIN(LocatorWidgetTest)
#include "tst_locatorwidget.moc"
