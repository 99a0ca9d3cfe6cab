// The device table's filter and sort proxy over a source model laid out like
// the real table.
#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QtTest>

#include "device_table_fixture.h"
#include "devicefilterproxymodel.h"

namespace
{

// No row holds an "r" or a "4" outside the hidden Kernel cell but the first
// and the third; "1.4" is in those two addresses and in every Firmware cell.
const QList<DeviceRow> devices = {
    {"0", "192.168.1.4", "00:1A:2B:3C:4D:5E", "WL-100", "Kitchen"},
    {"1", "10.0.0.9", "00:11:22:33:55:66", "WB-200", "Attic"},
    {"2", "192.168.1.45", "00:11:22:33:55:77", "WB-200", "Configure me"},
    {"3", "10.0.0.10", "00:11:22:33:55:88", "WL-100", "hall"},
};

// Opens the protected comparison for direct checks.
class OpenProxy : public DeviceFilterProxyModel
{
public:
    using DeviceFilterProxyModel::lessThan;
};

// Reads the display text of one column for each row, top to bottom as the given model orders them;
// over the proxy that is the view's order after filtering and sorting, and with no rows the list
// is empty.
QStringList column(const QAbstractItemModel &model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

} // namespace

// Each test function gets a fresh source model filled from the four devices above and a new proxy
// over it, made in init and destroyed in cleanup, so no filter or sort carries over from one test
// to the next.
class DeviceFilterProxyModelTest : public QObject
{
    Q_OBJECT

private:
    QStandardItemModel *model = nullptr;
    // Has no parent, so cleanup must delete it; settingsAreTheToolkitDefaults checks that it is
    // built without one.
    DeviceFilterProxyModel *proxy = nullptr;

private slots:
    void init()
    {
        model = new QStandardItemModel;
        setUpDeviceModel(*model, devices);
        proxy = new DeviceFilterProxyModel;
        proxy->setSourceModel(model);
        // The tester is parented to the proxy and dies with it; in QtTest mode any break of the
        // item-model rules during a test, such as a wrong row count after filtering, fails that
        // test.
        new QAbstractItemModelTester(proxy, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     proxy);
    }
    void cleanup()
    {
        // The proxy and the tester it owns go first, so neither is left watching a source model
        // that no longer exists.
        delete proxy;
        delete model;
    }

    // Pins the base-class settings the rest of the file relies on: case-sensitive comparisons on
    // the display role, no locale-aware ordering, no recursive filtering or child acceptance, and
    // an empty pattern that hides nothing.
    void settingsAreTheToolkitDefaults()
    {
        QCOMPARE(proxy->sortRole(), int(Qt::DisplayRole));
        QCOMPARE(proxy->filterRole(), int(Qt::DisplayRole));
        QCOMPARE(proxy->sortCaseSensitivity(), Qt::CaseSensitive);
        QCOMPARE(proxy->filterCaseSensitivity(), Qt::CaseSensitive);
        QCOMPARE(proxy->isSortLocaleAware(), false);
        // Rows that a search hid come back sorted, new rows go to their place.
        QCOMPARE(proxy->dynamicSortFilter(), true);
        QCOMPARE(proxy->isRecursiveFilteringEnabled(), false);
        QCOMPARE(proxy->autoAcceptChildRows(), false);
        QCOMPARE(proxy->filterRegularExpression().pattern(), QString());
        QVERIFY(!proxy->parent());
    }

    void hasNoMetaObjectOfItsOwn()
    {
        // The proxy declares no Q_OBJECT of its own, so Qt reports the base class's meta-object.
        QCOMPARE(proxy->metaObject()->className(), "QSortFilterProxyModel");
    }

    void constantColumnsAreHidden()
    {
        // Of the source's columns the view sees six: the two hidden cells are left out and the
        // button column moves up to the last place.
        QCOMPARE(proxy->columnCount(), 6);
        QCOMPARE(column(*proxy, 5), QStringList(4, QStringLiteral(" Configure ")));
        const QStringList headings = {QStringLiteral("Num"),         QStringLiteral("IP Address"),
                                      QStringLiteral("MAC Address"), QStringLiteral("Type"),
                                      QStringLiteral("Name"),        QString()};
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(proxy->headerData(c, Qt::Horizontal).toString(), headings.at(c));
            // View columns 0 to 4 keep their source numbers; view column 5 lands on the button
            // column past the two hidden ones.
            const int source = c < 5 ? c : buttonSourceColumn;
            QCOMPARE(proxy->mapToSource(proxy->index(0, c)).column(), source);
        }
        // The header mark on the button column reaches the view through the proxy under
        // Qt::UserRole.
        QCOMPARE(proxy->headerData(buttonViewColumn, Qt::Horizontal, Qt::UserRole).toInt(), 1);
        // Hidden source columns have no place in the view, so mapping them gives an invalid index.
        QVERIFY(!proxy->mapFromSource(model->index(0, firmwareColumn)).isValid());
        QVERIFY(!proxy->mapFromSource(model->index(0, kernelColumn)).isValid());
    }

    // Each row gives a wildcard pattern and the Num values that stay visible, in source order
    // since nothing is sorted.
    void rowFilter_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("shown");
        const QStringList all = {"0", "1", "2", "3"};
        QTest::newRow("empty pattern keeps every row") << QString() << all;
        QTest::newRow("hidden Kernel cell is searched") << "r4" << all;
        QTest::newRow("part of the Kernel text") << "r" << all;
        QTest::newRow("digit of the Kernel text") << "4" << all;
        // Only the first and third rows show; were the Firmware cells read, all four rows would
        // match.
        QTest::newRow("hidden Firmware cell is not searched") << "1.4" << QStringList{"0", "2"};
        // Every button cell holds the word Configure, so only the Name "Configure me" of the third
        // row may match.
        QTest::newRow("button column is not searched") << "Configure" << QStringList{"2"};
        // The pattern matches anywhere in a cell, not only the whole text: "168" lies inside both
        // 192.168 addresses.
        QTest::newRow("match inside an address") << "168" << QStringList{"0", "2"};
        QTest::newRow("lone asterisk") << "*" << all;
        // The question mark stands for the second 0 of "00:1A", which only the first row's MAC
        // has; the other MACs read "00:11".
        QTest::newRow("question mark is one character") << "0?:1A" << QStringList{"0"};
        // Only WB-200 matches: WL-100 has L where the set needs A or B.
        QTest::newRow("set of characters") << "W[AB]-" << QStringList{"1", "2"};
        // Filtering is case-sensitive, so lower-case "kitchen" finds nothing.
        QTest::newRow("case differs") << "kitchen" << QStringList{};
        QTest::newRow("case equal") << "Kitchen" << QStringList{"0"};
        QTest::newRow("full stop is literal") << "10.0.0.1" << QStringList{"3"};
        // A lone bracket makes an invalid expression; the proxy then shows no row, and
        // failOnWarning in rowFilter makes sure this happens without a warning.
        QTest::newRow("invalid expression hides every row") << "[" << QStringList{};
    }
    void rowFilter()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, shown);
        // Neither the filter nor the view may print a warning per cell.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // Replacing the pattern refilters at once, so the check can follow directly.
        proxy->setFilterWildcard(pattern);
        QCOMPARE(column(*proxy, numColumn), shown);
    }

    // The Attic text lives only in the Name cell of the second row; were the key column honoured,
    // restricting the search to Num or Type would hide that row too.
    void rowFilterIgnoresKeyColumn_data()
    {
        QTest::addColumn<int>("keyColumn");
        QTest::newRow("all columns") << -1;
        QTest::newRow("Num") << 0;
        QTest::newRow("Type") << 3;
    }
    void rowFilterIgnoresKeyColumn()
    {
        QFETCH(int, keyColumn);
        proxy->setFilterKeyColumn(keyColumn);
        proxy->setFilterWildcard(QStringLiteral("Attic"));
        QCOMPARE(column(*proxy, numColumn), QStringList{"1"});
    }

    void emptiedSearchShowsEveryRowSorted()
    {
        // The sort is set before the search, so the rows the search hides must come back into
        // their sorted places when it is cleared.
        proxy->sort(ipColumn, Qt::AscendingOrder);
        proxy->setFilterWildcard(QStringLiteral("hall"));
        QCOMPARE(column(*proxy, numColumn), QStringList{"3"});
        proxy->setFilterWildcard(QString());
        QCOMPARE(column(*proxy, ipColumn),
                 (QStringList{"10.0.0.9", "10.0.0.10", "192.168.1.4", "192.168.1.45"}));
    }

    void addedRowGoesToItsSortedPlace()
    {
        proxy->sort(ipColumn, Qt::AscendingOrder);
        appendDevice(*model, {"4", "10.0.0.20", "00:11:22:33:55:99", "WL-100", "porch"});
        QCOMPARE(column(*proxy, numColumn), (QStringList{"1", "3", "4", "0", "2"}));
    }

    // leftFirst is lessThan(left, right) and rightFirst is lessThan(right, left); both false means
    // the two texts rank as equal.
    void lessThan_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("leftFirst");
        QTest::addColumn<bool>("rightFirst");
        QTest::newRow("IP last part by value") << 1 << "10.0.0.9"
                                               << "10.0.0.10" << true << false;
        // The third part decides (0 against 1) and the fourth, 255 against 1, is never reached.
        QTest::newRow("IP earlier part decides") << 1 << "10.0.0.255"
                                                 << "10.0.1.1" << true << false;
        QTest::newRow("IP two digits against one") << 1 << "192.168.1.3"
                                                   << "192.168.1.20" << true << false;
        QTest::newRow("IP equal addresses") << 1 << "10.0.0.1"
                                            << "10.0.0.1" << false << false;
        // A leading zero does not switch to octal: 010 reads as ten, which is more than 9.
        QTest::newRow("IP leading zeros read decimal") << 1 << "10.0.0.010"
                                                       << "10.0.0.9" << false << true;
        // Only four parts count, so the fifth parts 9 and 1 leave the addresses equal.
        QTest::newRow("IP fifth part not compared") << 1 << "10.0.0.1.9"
                                                    << "10.0.0.1.1" << false << false;
        QTest::newRow("IP short text lacks parts") << 1 << "10.0"
                                                   << "10.0.0.1" << true << false;
        QTest::newRow("IP short text equals zeros") << 1 << "10.0"
                                                    << "10.0.0.0" << false << false;
        QTest::newRow("IP empty text") << 1 << ""
                                       << "0.0.0.1" << true << false;
        QTest::newRow("IP both empty") << 1 << ""
                                       << "" << false << false;
        // Parts that are not numbers read 0, so "a.b.c.d" ties with 0.0.0.0.
        QTest::newRow("IP no numbers read 0") << 1 << "a.b.c.d"
                                              << "0.0.0.0" << false << false;
        QTest::newRow("Num by value") << 0 << "9"
                                      << "10" << true << false;
        // A Num that is not a number reads 0 and so sorts before 1.
        QTest::newRow("Num not a number reads 0") << 0 << "x"
                                                  << "1" << true << false;
        QTest::newRow("Num equal") << 0 << "7"
                                   << "7" << false << false;
        // Text columns compare by character code, case-sensitive and not locale-aware: 'Z' is 90
        // and 'a' is 97, so Zeta comes first.
        QTest::newRow("Name upper case first") << 4 << "Zeta"
                                               << "alpha" << true << false;
        // '1' is below '9', so WB-10 ranks before WB-9 although ten is more than nine.
        QTest::newRow("Type by character code") << 3 << "WB-10"
                                                << "WB-9" << true << false;
        QTest::newRow("MAC case-sensitive") << 2 << "00:1A:00:00:00:00"
                                            << "00:1a:00:00:00:00" << true << false;
    }
    // Builds a throwaway two-row model with just the tested cells filled and calls the exposed
    // comparison on its source indexes, in both directions.
    void lessThan()
    {
        QFETCH(int, column);
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(bool, leftFirst);
        QFETCH(bool, rightFirst);
        // Eight columns give every tested column index a cell; the unused cells stay empty.
        QStandardItemModel cells(2, 8);
        cells.setData(cells.index(0, column), left);
        cells.setData(cells.index(1, column), right);
        OpenProxy open;
        open.setSourceModel(&cells);
        const QModelIndex l = cells.index(0, column);
        const QModelIndex r = cells.index(1, column);
        QCOMPARE(open.lessThan(l, r), leftFirst);
        QCOMPARE(open.lessThan(r, l), rightFirst);
    }

    void sortOrdersTheView_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("nums");
        QTest::newRow("IP ascending") << 1 << Qt::AscendingOrder << QStringList{"1", "3", "0", "2"};
        QTest::newRow("IP descending")
            << 1 << Qt::DescendingOrder << QStringList{"2", "0", "3", "1"};
        QTest::newRow("Name ascending")
            << 4 << Qt::AscendingOrder << QStringList{"1", "2", "0", "3"};
    }
    void sortOrdersTheView()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(QStringList, nums);
        proxy->sort(column, order);
        // The leading :: reaches the helper, which the fetched local named column hides.
        QCOMPARE(::column(*proxy, numColumn), nums);
    }

    void numSortsTensAfterNines()
    {
        // Three more rows get Num 10, 9 and 11; sorted as text, 10 and 11 would sit before 2.
        for (const char *num : {"10", "9", "11"})
            appendDevice(*model, {num, "10.1.1.1", "00:00:00:00:00:01", "WL-1", "n"});
        proxy->sort(numColumn, Qt::AscendingOrder);
        QCOMPARE(column(*proxy, numColumn), (QStringList{"0", "1", "2", "3", "9", "10", "11"}));
    }
};

QTEST_MAIN(DeviceFilterProxyModelTest)
#include "tst_devicefilterproxymodel.moc"
