// The button column's delegate in a table view over the filter proxy, with a
// source model laid out like the device table's. Page openings are caught by
// a URL handler, so no browser starts.
#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QtTest>

#include "buttoncolumndelegate.h"
#include "device_table_fixture.h"
#include "devicefilterproxymodel.h"

namespace
{

const QList<DeviceRow> devices = {
    {"0", "10.0.0.9", "00:11:22:33:44:01", "WL-100", "Kitchen"},
    {"1", "10.0.0.10", "00:11:22:33:44:02", "WB-200", "Attic"},
    {"2", "192.168.1.45", "00:11:22:33:44:03", "WL-100", "hall"},
};

// Stands in for the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each URL the handler received, as a string and in arrival order; init empties it so that
    // every test starts from none.
    QStringList urls;
public slots:
    // Declared as a slot because setUrlHandler names it by the string "open" and calls it through
    // the meta-object; each http URL the code opens during a test lands here.
    void open(const QUrl &url) { urls << url.toString(); }
};

// Sends a signal that the test connects to the delegate's private slot.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    // Carries no "url" property, so when connected to the delegate's reemitClicked slot the sender
    // offers nothing to open.
    void fired();
};

// A colour no style uses, so that a pixel of it comes from the highlight.
const QColor marker(17, 201, 83);

// Counts pixels equal to the marker colour; the loops include rect.bottom() and rect.right(), so a
// 140x40 rect checks all 5600 pixels.
int markerPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (QColor(image.pixel(x, y)) == marker) ++count;
    return count;
}

// The table as the device table builds it, sized so that every cell shows.
struct Table {
    // Declared before proxy and view so that members are destroyed in reverse order: the view goes
    // first, then the proxy, then the model it reads.
    QStandardItemModel model;
    DeviceFilterProxyModel proxy;
    QTableView view;
    // Parented to the view (constructionState checks this), so the view's destruction deletes it;
    // the pointer is not an owner.
    ButtonColumnDelegate *delegate = nullptr;

    Table()
    {
        setUpDeviceModel(model, devices);
        proxy.setSourceModel(&model);
        // Parented to the proxy and deleted with it; it checks the proxy's consistency after each
        // change and reports breaches as QtTest failures.
        new QAbstractItemModelTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     &proxy);
        // Needed so that sortByColumn in the resort test actually reorders the proxy.
        view.setSortingEnabled(true);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setModel(&proxy);
        view.setAlternatingRowColors(true);
        delegate = new ButtonColumnDelegate(&view, ipColumn);
        view.setItemDelegate(delegate);
        view.verticalHeader()->setVisible(false);
        // No click or key opens an editor through the view, so a live button in a cell comes from
        // the delegate's hover handling or a direct createEditor call.
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Rows higher than the "Configure" font needs; room below the last row.
        view.verticalHeader()->setDefaultSectionSize(40);
        view.horizontalHeader()->setDefaultSectionSize(110);
        // With three rows of 40 pixels, an 800x300 view leaves empty viewport below the last row,
        // which leavingTheTableKeepsButton hovers over.
        view.resize(800, 300);
    }

    QModelIndex cell(int row, int column) const { return proxy.index(row, column); }
    QModelIndex buttonCell(int row) const { return cell(row, buttonViewColumn); }
    // Null when the cell has no index widget or one that is not a QPushButton; the hover tests
    // read null as "no live button here".
    QPushButton *buttonAt(const QModelIndex &index) const
    {
        return qobject_cast<QPushButton *>(view.indexWidget(index));
    }
    // The view row that shows the device with this IP address.
    int rowOf(const char *ip) const
    {
        // Linear scan of view rows by IP text, so tests find a device again after a sort or filter
        // moves it; -1 when no row matches.
        for (int row = 0; row < proxy.rowCount(); ++row)
            if (cell(row, ipColumn).data().toString() == QLatin1String(ip)) return row;
        return -1;
    }
    // Grabs only the viewport, so its pixel coordinates match those returned by visualRect.
    QImage grabViewport() { return view.viewport()->grab().toImage(); }
};

} // namespace

// Each test function gets a fresh Table from init, and cleanup deletes it, so hover state and
// sorting do not carry over between tests.
class ButtonColumnDelegateTest : public QObject
{
    Q_OBJECT

private:
    Table *table = nullptr;
    // Lives as long as the test object, so the URL handler registered in each init always points
    // at a live object.
    UrlCatcher catcher;
    // Pointer positions must differ from move to move: moving to where the
    // pointer already is sends nothing.
    void hover(const QPoint &pos) { QTest::mouseMove(table->view.viewport(), pos); }
    void hover(const QModelIndex &index) { hover(table->view.visualRect(index).center()); }
    void showTable()
    {
        // Mouse moves and grabs need the window mapped; the wait fails the test if it never
        // becomes exposed.
        table->view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table->view));
        // The pointer stays where the last test left it; start outside.
        QTest::mouseMove(&table->view, QPoint(table->view.width() + 300, -300));
    }

private slots:
    void init()
    {
        // A failed connection by signature only shows as a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
        // Routes every http URL the code opens to catcher.open, so clicks are recorded instead of
        // starting a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        catcher.urls.clear();
        table = new Table;
    }
    void cleanup()
    {
        // Drops view, delegate, proxy and model together; the next init builds new ones.
        delete table;
        table = nullptr;
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // Mouse tracking on the view and its viewport is what lets the view report hovered cells with
    // no button pressed; the class name check shows the delegate has its own meta-object, which
    // the by-name slot calls below rely on.
    void constructionState()
    {
        ButtonColumnDelegate *d = table->delegate;
        QCOMPARE(d->view, &table->view);
        QCOMPARE(d->parent(), &table->view);
        QCOMPARE(d->urlColumn, int(ipColumn));
        QVERIFY(!d->editorOpen);
        QVERIFY(!d->openIndex.isValid());
        QVERIFY(d->lastButton.isNull());
        QVERIFY(d->paintButton);
        QCOMPARE(d->paintButton->parentWidget(), &table->view);
        QVERIFY(table->view.hasMouseTracking());
        QVERIFY(table->view.viewport()->hasMouseTracking());
        QCOMPARE(d->metaObject()->className(), "ButtonColumnDelegate");
    }

    void viewDestructionTakesDelegateAndPainterButton()
    {
        auto *view = new QTableView;
        // QPointer empties when its object is deleted, so after deleting the view both pointers
        // being null shows that the delegate and its painter button went with it.
        QPointer<ButtonColumnDelegate> delegate = new ButtonColumnDelegate(view, ipColumn);
        view->setModel(&table->proxy);
        view->setItemDelegate(delegate);
        QPointer<QPushButton> painter = delegate->paintButton;
        delete view;
        QVERIFY(delegate.isNull());
        QVERIFY(painter.isNull());
    }

    void parentThatIsNoTableViewGetsNoPainterButton()
    {
        QObject plain;
        // With a parent that is no QTableView, the delegate holds no view and no painter button,
        // and a cellEntered call leaves it closed.
        ButtonColumnDelegate d(&plain, ipColumn);
        QVERIFY(!d.view);
        QVERIFY(!d.paintButton);
        QVERIFY(!d.editorOpen);
        d.cellEntered(table->buttonCell(0));
        QVERIFY(!d.editorOpen);
    }

    // Button cells are found by the header mark through the proxy; the
    // expected view column is -1 where no column is a button column.
    void buttonColumnFollowsTheMark_data()
    {
        // Each row puts a mark value on one source header section and names the view column
        // expected to behave as the button column.
        QTest::addColumn<int>("markedSection");
        QTest::addColumn<int>("mark");
        QTest::addColumn<int>("buttonColumn");
        QTest::newRow("mark 1 on the last source column") << 7 << 1 << 5;
        QTest::newRow("mark 0 is no button column") << 7 << 0 << -1;
        QTest::newRow("mark 2 is no button column") << 7 << 2 << -1;
        QTest::newRow("mark on Type makes Type the button column") << 3 << 1 << 3;
        QTest::newRow("mark on the hidden Firmware column") << 5 << 1 << -1;
    }
    void buttonColumnFollowsTheMark()
    {
        QFETCH(int, markedSection);
        QFETCH(int, mark);
        QFETCH(int, buttonColumn);
        // Clears the fixture's own mark on buttonSourceColumn first, so only this row's mark
        // counts; rows with mark 0 or 2 expect no button column, so only mark 1 marks one.
        table->model.setHeaderData(buttonSourceColumn, Qt::Horizontal, QVariant(), Qt::UserRole);
        table->model.setHeaderData(markedSection, Qt::Horizontal, mark, Qt::UserRole);
        showTable();
        // Row 1 selected, so the comparison below covers both a selected row (1) and an unselected
        // row (0).
        table->view.selectRow(1);

        // The reference image comes from a plain QStyledItemDelegate; the view is switched back to
        // the delegate before base leaves scope.
        QStyledItemDelegate base;
        table->view.setItemDelegate(&base);
        const QImage plain = table->grabViewport();
        table->view.setItemDelegate(table->delegate);
        const QImage ours = table->grabViewport();
        QCOMPARE(ours.size(), plain.size());

        for (int c = 0; c < table->proxy.columnCount(); ++c) {
            for (int row = 0; row < 2; ++row) {
                const QRect rect = table->view.visualRect(table->cell(row, c));
                const bool same = ours.copy(rect) == plain.copy(rect);
                // Every cell outside the button column must render exactly as the plain delegate
                // renders it, and each cell inside it must differ; with buttonColumn -1, all cells
                // must match.
                QVERIFY2(same == (c != buttonColumn), qPrintable(QString::number(c)));
            }
            QStyleOptionViewItem option;
            // createEditor must yield a QPushButton only for the button column; unique_ptr deletes
            // whatever it returns.
            std::unique_ptr<QWidget> editor(
                table->delegate->createEditor(table->view.viewport(), option, table->cell(0, c)));
            QCOMPARE(qobject_cast<QPushButton *>(editor.get()) != nullptr, c == buttonColumn);
        }
    }

    void selectedButtonCellShowsHighlight_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("selected") << true;
        QTest::newRow("not selected") << false;
    }
    // Paints one button cell straight into a white image, with the palette's highlight set to the
    // marker colour, so marker pixels can only come from selection painting.
    void selectedButtonCellShowsHighlight()
    {
        QFETCH(bool, selected);
        QImage image(140, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled;
        if (selected) option.state |= QStyle::State_Selected;
        option.palette.setColor(QPalette::Highlight, marker);
        {
            QPainter painter(&image);
            table->delegate->paint(&painter, option, table->buttonCell(0));
        }
        if (selected)
            QVERIFY(markerPixels(image, image.rect()) > 0);
        else
            QCOMPARE(markerPixels(image, image.rect()), 0);
        // A button was drawn: the cell is not a single colour.
        QVERIFY(image.copy(10, 5, 120, 30) != QImage(120, 30, image.format()));
        // The hidden painter button is moved onto the painted rect and labelled " Configure ",
        // blanks included.
        QCOMPARE(table->delegate->paintButton->geometry(), option.rect);
        QCOMPARE(table->delegate->paintButton->text(), QStringLiteral(" Configure "));
    }

    // In the real view with row 1 selected, only row 1's button cell may show the marker; rows 0
    // and 2 must show none.
    void selectedRowShowsHighlightInItsButtonCell()
    {
        QPalette palette = table->view.palette();
        palette.setColor(QPalette::Highlight, marker);
        table->view.setPalette(palette);
        showTable();
        table->view.selectRow(1);
        const QImage image = table->grabViewport();
        QVERIFY(markerPixels(image, table->view.visualRect(table->buttonCell(1))) > 0);
        QCOMPARE(markerPixels(image, table->view.visualRect(table->buttonCell(0))), 0);
        QCOMPARE(markerPixels(image, table->view.visualRect(table->buttonCell(2))), 0);
    }

    void painterButtonIsNeverVisible()
    {
        // Stays hidden from construction on, through selection changes, grabs, forced repaints and
        // hover moves.
        QPushButton *painter = table->delegate->paintButton;
        QVERIFY(painter->isHidden());
        showTable();
        QVERIFY(!painter->isVisible());
        for (int i = 0; i < 3; ++i) {
            table->view.selectRow(i);
            table->grabViewport();
            table->view.viewport()->repaint();
        }
        hover(table->buttonCell(0));
        hover(table->cell(1, nameColumn));
        QVERIFY(!painter->isVisible());
        QVERIFY(painter->isHidden());
    }

    void updateEditorGeometryUsesOptionRect_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("button column") << buttonViewColumn;
        QTest::newRow("text column") << int(nameColumn);
    }
    // For a button column and a text column alike, the editor geometry must equal option.rect;
    // here a 57x23 rect at (13,7).
    void updateEditorGeometryUsesOptionRect()
    {
        QFETCH(int, column);
        QWidget editor(table->view.viewport());
        QStyleOptionViewItem option;
        option.rect = QRect(13, 7, 57, 23);
        table->delegate->updateEditorGeometry(&editor, option, table->cell(1, column));
        QCOMPARE(editor.geometry(), option.rect);
    }

    void liveButtonLimitsMeasuredOnTheWord()
    {
        QStyleOptionViewItem option;
        std::unique_ptr<QWidget> editor(
            table->delegate->createEditor(table->view.viewport(), option, table->buttonCell(2)));
        auto *button = qobject_cast<QPushButton *>(editor.get());
        QVERIFY(button);
        QCOMPARE(table->delegate->lastButton.data(), button);
        QCOMPARE(button->parentWidget(), table->view.viewport());
        QCOMPARE(button->text(), QStringLiteral(" Configure "));
        // NoFocus keeps keyboard focus on the view when the button is hovered or clicked.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(button->property("url"), QVariant(QStringLiteral("http://192.168.1.45")));

        // The metrics are built as shown; the test expects a minimum width of the advance of
        // "Configure" plus 4 and a maximum height of the font height plus 4.
        const QFontMetrics metrics(QFont(QStringLiteral(" Configure "), -1, -1, false));
        // Measured without the blanks around the word.
        QVERIFY(metrics.horizontalAdvance(QStringLiteral(" Configure ")) !=
                metrics.horizontalAdvance(QStringLiteral("Configure")));
        QCOMPARE(button->minimumWidth(),
                 metrics.horizontalAdvance(QStringLiteral("Configure")) + 4);
        QCOMPARE(button->maximumHeight(), metrics.height() + 4);
    }

    // lastButton is a guarded pointer: deleting the button it points to must leave it null.
    void lastButtonEmptiesWhenItsButtonIsDestroyed()
    {
        QStyleOptionViewItem option;
        QWidget *editor =
            table->delegate->createEditor(table->view.viewport(), option, table->buttonCell(0));
        QVERIFY(table->delegate->lastButton);
        delete editor;
        QVERIFY(table->delegate->lastButton.isNull());
    }

    void setModelDataWritesNothingVisible()
    {
        const QModelIndex index = table->buttonCell(1);
        QStyleOptionViewItem option;
        std::unique_ptr<QWidget> editor(
            table->delegate->createEditor(table->view.viewport(), option, index));
        // setEditorData stores the cell's text, " Configure ", in the button's "data_value"
        // property.
        table->delegate->setEditorData(editor.get(), index);
        QCOMPARE(editor->property("data_value"), QVariant(QStringLiteral(" Configure ")));

        QSignalSpy sourceChanged(&table->model, &QAbstractItemModel::dataChanged);
        QSignalSpy layoutChanged(&table->proxy, &QAbstractItemModel::layoutChanged);
        QSignalSpy rowsRemoved(&table->proxy, &QAbstractItemModel::rowsRemoved);
        QVERIFY(sourceChanged.isValid() && layoutChanged.isValid() && rowsRemoved.isValid());
        // Sorting emits layoutChanged itself, so the spy is cleared after it; the "*" wildcard
        // keeps every row, so no removal is expected.
        table->proxy.sort(ipColumn, Qt::DescendingOrder);
        layoutChanged.clear();
        table->proxy.setFilterWildcard(QStringLiteral("*"));

        // The index is looked up after the sort because the device's view row may have moved.
        const QModelIndex sorted = table->buttonCell(table->rowOf("10.0.0.10"));
        // setModelData must change nothing: the cell keeps its text and neither the source nor the
        // proxy emits any change.
        table->delegate->setModelData(editor.get(), &table->proxy, sorted);
        QCOMPARE(sorted.data().toString(), QStringLiteral(" Configure "));
        QCOMPARE(sourceChanged.count(), 0);
        QCOMPARE(layoutChanged.count(), 0);
        QCOMPARE(rowsRemoved.count(), 0);
    }

    void buttonCellEditorThatIsNoButtonIsLeftAlone()
    {
        // An editor that is no QPushButton in the button column keeps its own text, gets no
        // "data_value" property, and the cell keeps its text.
        QLineEdit edit(QStringLiteral("typed"));
        const QModelIndex index = table->buttonCell(0);
        table->delegate->setEditorData(&edit, index);
        QCOMPARE(edit.text(), QStringLiteral("typed"));
        QVERIFY(!edit.property("data_value").isValid());
        table->delegate->setModelData(&edit, &table->proxy, index);
        QCOMPARE(index.data().toString(), QStringLiteral(" Configure "));
    }

    // Hover: the state table of the live button.

    void hoverOpensButtonInButtonCell()
    {
        showTable();
        const QModelIndex index = table->buttonCell(1);
        hover(index);
        ButtonColumnDelegate *d = table->delegate;
        QVERIFY(d->editorOpen);
        QCOMPARE(QModelIndex(d->openIndex), index);
        QPushButton *button = table->buttonAt(index);
        QVERIFY(button);
        QVERIFY(button->isVisible());
        QCOMPARE(d->lastButton.data(), button);
        QCOMPARE(button->text(), QStringLiteral(" Configure "));
        QCOMPARE(button->property("url"), QVariant(QStringLiteral("http://10.0.0.10")));
        QCOMPARE(button->property("data_value"), QVariant(QStringLiteral(" Configure ")));
        QCOMPARE(button->geometry().topLeft(), table->view.visualRect(index).topLeft());
    }

    void hoverOverOtherCellsWhileClosedOpensNothing()
    {
        showTable();
        // Row c % 3 varies the pointer position from move to move; no hovered column before the
        // button column may open a button.
        for (int c = 0; c < buttonViewColumn; ++c)
            hover(table->cell(c % 3, c));
        QVERIFY(!table->delegate->editorOpen);
        QVERIFY(table->delegate->lastButton.isNull());
        for (int row = 0; row < 3; ++row)
            QVERIFY(!table->buttonAt(table->buttonCell(row)));
    }

    void hoverMovesButtonToNextRowsCell()
    {
        showTable();
        // Moving from row 0's button cell to row 1's takes the old widget out of its cell at once;
        // the wait lets its deletion happen while events are processed.
        hover(table->buttonCell(0));
        QPointer<QPushButton> first = table->buttonAt(table->buttonCell(0));
        QVERIFY(first);
        hover(table->buttonCell(1));
        QCOMPARE(QModelIndex(table->delegate->openIndex), table->buttonCell(1));
        QVERIFY(!table->buttonAt(table->buttonCell(0)));
        QPushButton *second = table->buttonAt(table->buttonCell(1));
        QVERIFY(second);
        QCOMPARE(table->delegate->lastButton.data(), second);
        QCOMPARE(second->property("url"), QVariant(QStringLiteral("http://10.0.0.10")));
        QTRY_VERIFY(first.isNull());
    }

    void hoverReopensButtonInSameCell()
    {
        showTable();
        const QModelIndex index = table->buttonCell(0);
        hover(index);
        QPointer<QPushButton> first = table->buttonAt(index);
        QVERIFY(first);
        // Moves from the viewport onto its child button and back send the
        // viewport no Leave or Enter, so the view reports the cell afresh
        // only after the pointer has been off the viewport: over the header,
        // then back onto the grid line below the cell, which the button
        // leaves free and the view counts to the cell.
        const QRect cell = table->view.visualRect(index);
        // One pixel off centre puts the pointer over the live button itself, which underMouse
        // confirms.
        hover(cell.center() + QPoint(1, 1));
        QVERIFY(first->underMouse());
        QHeaderView *header = table->view.horizontalHeader();
        QTest::mouseMove(header->viewport(), header->viewport()->rect().center());
        QCOMPARE(table->buttonAt(index), first.data());
        // One pixel below the cell is the grid line: the test checks that the button does not
        // cover it and that indexAt still gives the same cell.
        const QPoint gridLine(cell.center().x(), cell.bottom() + 1);
        QVERIFY(!first->geometry().contains(gridLine));
        QCOMPARE(table->view.indexAt(gridLine), index);
        hover(gridLine);
        QVERIFY(table->delegate->editorOpen);
        QCOMPARE(QModelIndex(table->delegate->openIndex), index);
        QPushButton *again = table->buttonAt(index);
        QVERIFY(again);
        // Re-entering the same cell must make a new button and drop the old one.
        QVERIFY(again != first.data());
        QCOMPARE(table->delegate->lastButton.data(), again);
        QTRY_VERIFY(first.isNull());
    }

    void hoverOverAnotherColumnClosesButton()
    {
        showTable();
        hover(table->buttonCell(2));
        QPointer<QPushButton> button = table->buttonAt(table->buttonCell(2));
        QVERIFY(button);
        // A move into another column of the same row closes the button; later moves to other
        // non-button columns must not reopen it.
        hover(table->cell(2, nameColumn));
        QVERIFY(!table->delegate->editorOpen);
        QVERIFY(!table->buttonAt(table->buttonCell(2)));
        QTRY_VERIFY(button.isNull());
        QVERIFY(table->delegate->lastButton.isNull());
        hover(table->cell(1, ipColumn));
        hover(table->cell(0, numColumn));
        QVERIFY(!table->delegate->editorOpen);
        QVERIFY(!table->buttonAt(table->buttonCell(2)));
    }

    void leavingTheTableKeepsButton_data()
    {
        QTest::addColumn<int>("where");
        QTest::newRow("header") << 0;
        QTest::newRow("empty area below the rows") << 1;
        QTest::newRow("outside the window") << 2;
    }
    void leavingTheTableKeepsButton()
    {
        QFETCH(int, where);
        showTable();
        const QModelIndex index = table->buttonCell(1);
        hover(index);
        QPushButton *button = table->buttonAt(index);
        QVERIFY(button);
        QHeaderView *header = table->view.horizontalHeader();
        switch (where) {
        case 0:
            QTest::mouseMove(header->viewport(), header->viewport()->rect().center());
            break;
        case 1:
            // Three 40-pixel rows end well above the viewport's bottom, so five pixels above it is
            // empty area with no cell.
            hover(QPoint(30, table->view.viewport()->height() - 5));
            break;
        default:
            QTest::mouseMove(&table->view, QPoint(table->view.width() + 400, -200));
            break;
        }
        // In all three cases the button stays open and unchanged in its cell.
        QVERIFY(table->delegate->editorOpen);
        QCOMPARE(table->buttonAt(index), button);
        QCOMPARE(table->delegate->lastButton.data(), button);
    }

    void buttonStaysWithItsRowAcrossResort()
    {
        showTable();
        const int before = table->rowOf("10.0.0.9");
        hover(table->buttonCell(before));
        QPushButton *button = table->buttonAt(table->buttonCell(before));
        QVERIFY(button);
        // After the descending IP sort the open index follows the device to its new row, and the
        // same button widget sits in that row's cell.
        table->view.sortByColumn(ipColumn, Qt::DescendingOrder);
        const int after = table->rowOf("10.0.0.9");
        QVERIFY(after != before);
        QVERIFY(table->delegate->editorOpen);
        QCOMPARE(table->delegate->openIndex.row(), after);
        QCOMPARE(table->buttonAt(table->buttonCell(after)), button);
        QCOMPARE(button->property("url"), QVariant(QStringLiteral("http://10.0.0.9")));
        // The click opens the page of the row the button moved with, not of
        // the row it was made in.
        button->click();
        QCOMPARE(catcher.urls, QStringList{QStringLiteral("http://10.0.0.9")});
    }

    void buttonGoesWithItsRow_data()
    {
        QTest::addColumn<bool>("filterOut");
        QTest::newRow("rows removed") << false;
        QTest::newRow("row filtered out") << true;
    }
    void buttonGoesWithItsRow()
    {
        QFETCH(bool, filterOut);
        showTable();
        hover(table->buttonCell(0));
        QPointer<QPushButton> button = table->buttonAt(table->buttonCell(0));
        QVERIFY(button);
        if (filterOut) {
            // "Attic" matches only row 1, so the open row 0 is filtered out; the other case
            // replaces every row with a new device at 10.0.0.77.
            table->proxy.setFilterWildcard(QStringLiteral("Attic"));
        } else {
            table->model.removeRows(0, table->model.rowCount());
            appendDevice(table->model, {"0", "10.0.0.77", "00:11:22:33:44:09", "WL-1", "new"});
        }
        QTRY_VERIFY(button.isNull());
        QVERIFY(table->delegate->lastButton.isNull());
        // The button is gone but editorOpen stays true with an invalid openIndex until the pointer
        // reaches another column.
        QVERIFY(table->delegate->editorOpen);
        QVERIFY(!table->delegate->openIndex.isValid());

        // Move off and back so that the view reports the cell afresh.
        hover(table->cell(0, nameColumn));
        QVERIFY(!table->delegate->editorOpen);
        hover(table->buttonCell(0));
        QVERIFY(table->delegate->editorOpen);
        QPushButton *fresh = table->buttonAt(table->buttonCell(0));
        QVERIFY(fresh);
        // The new button's URL is read from whatever device now sits in view row 0.
        const QString ip = table->cell(0, ipColumn).data().toString();
        QCOMPARE(fresh->property("url"), QVariant(QStringLiteral("http://") + ip));
    }

    // Opening the page.

    void clickOpensRowsPage()
    {
        showTable();
        const int row = table->rowOf("192.168.1.45");
        hover(table->buttonCell(row));
        QPushButton *button = table->buttonAt(table->buttonCell(row));
        QVERIFY(button);
        QSignalSpy changed(&table->model, &QAbstractItemModel::dataChanged);
        QSignalSpy layout(&table->proxy, &QAbstractItemModel::layoutChanged);
        // A real click must record exactly this row's URL, change no data or layout, and leave the
        // button in its cell.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(catcher.urls, QStringList{QStringLiteral("http://192.168.1.45")});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(layout.count(), 0);
        QCOMPARE(table->buttonAt(table->buttonCell(row)), button);
    }

    void keyboardMadeButtonOpensItsRowsPage()
    {
        QStyleOptionViewItem option;
        std::unique_ptr<QWidget> editor(
            table->delegate->createEditor(table->view.viewport(), option, table->buttonCell(0)));
        QVERIFY(table->delegate->lastButton);
        table->delegate->lastButton->click();
        QCOMPARE(catcher.urls, QStringList{QStringLiteral("http://10.0.0.9")});
    }

    void reemitClickedWithoutSenderDoesNothing()
    {
        // invokeMethod returns true only if the slot exists; called directly it has no sender, and
        // nothing is opened.
        QVERIFY(QMetaObject::invokeMethod(table->delegate, "reemitClicked", Qt::DirectConnection));
        QVERIFY(catcher.urls.isEmpty());
    }

    void senderWithoutUrlOpensNothing()
    {
        Emitter emitter;
        // String-based connect reaches the private slot; a failed signature here is turned into a
        // test failure by the warning check in init.
        QVERIFY(connect(&emitter, SIGNAL(fired()), table->delegate, SLOT(reemitClicked())));
        emit emitter.fired();
        QVERIFY(catcher.urls.isEmpty());
    }
};

// Provides main() with the application object widgets need; the moc include supplies the
// meta-objects for the Q_OBJECT classes defined in this file.
QTEST_MAIN(ButtonColumnDelegateTest)
#include "tst_buttoncolumndelegate.moc"
