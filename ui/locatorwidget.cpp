#include "locatorwidget.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QList>
#include <QMetaObject>
#include <QPushButton>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "buttoncolumndelegate.h"
#include "devicefilterproxymodel.h"
#include "devicetable.h"

bool discoveryStarted = false;

namespace
{

// The live button's metrics come from a font named after its text; rows and
// buttons must agree on them.
QFontMetrics configureMetrics(const QString &family)
{
    return QFontMetrics(QFont(family, -1, -1, false));
}

} // namespace

LocatorWidget::LocatorWidget(QWidget *parent, QLabel *countLabel)
    : QWidget(parent), view(nullptr), model(nullptr), proxy(nullptr), headerLabels(nullptr),
      delegate(nullptr), sortColumn(-1), sortOrder(Qt::AscendingOrder), nextNumber(0),
      countLabel(countLabel), buttonColumnMinWidth(0),
      discovery(Discovery::failed), contentWidths{}, rowsAdded(false), releasedKey(0),
      releaseTime(0)
{
    model = new QStandardItemModel;

    headerLabels = new QStringList(deviceHeadings());

    view = new QTableView(this);
    view->setSortingEnabled(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);

    proxy = new DeviceFilterProxyModel;
    proxy->setSourceModel(model);
    view->setModel(proxy);
    // No arrow while the rows stand in arrival order.
    view->sortByColumn(-1, Qt::AscendingOrder);

    view->setTabKeyNavigation(false);
    view->setAlternatingRowColors(true);
    setUpDeviceColumns(*model, *headerLabels);

    delegate = new ButtonColumnDelegate(view, ipViewColumn);
    view->setItemDelegate(delegate);
    view->verticalHeader()->setVisible(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);

    {
        // The live button measures "Configure" in its own 12-point font, which
        // can be wider than the table's cells; it must fit its column.
        QPushButton probe(QString::fromLatin1(buttonCellText), view->viewport());
        probe.hide();
        const int minimum = configureMetrics(QString::fromLatin1(buttonCellText))
                                .horizontalAdvance(QStringLiteral("Configure")) +
                            4;
        buttonColumnMinWidth = qMax(minimum, probe.sizeHint().width());
    }
    resizeColumns();
    // Rows shown, new or let through again by the search text, widen the
    // columns; nothing else has to look at the rows already there.
    connect(proxy, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { widenColumns(first, last); });

    installEventFilter(&deviceEventFilter);
    view->installEventFilter(this);

    noteDiscovery(mdns_start(postDevicesReady, this, MDNS_BURST_QUEUE_LEN));
    if (discoveryStarted) mdns_send_query();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view, 0);

    connect(view->horizontalHeader(), SIGNAL(sortIndicatorChanged(int, Qt::SortOrder)), this,
            SLOT(handleSortIndicatorChanged(int, Qt::SortOrder)));
    connect(view->horizontalHeader(), SIGNAL(sectionClicked(int)), this,
            SLOT(handleSectionClicked(int)));
}

LocatorWidget::~LocatorWidget()
{
    // First: no callback may reach this widget once it starts going.
    mdns_stop();
    discoveryStarted = false;
    // The view goes before the proxy and the model it shows.
    delete view;
    view = nullptr;
    delete proxy;
    delete model;
    delete headerLabels;
}

void LocatorWidget::refresh()
{
    clearRows();
    // Interfaces come and go while the tool runs: the sockets of the start
    // may be gone, and a failed start may work now.
    noteDiscovery(mdns_restart());
    if (discoveryStarted) mdns_send_query();
}

void LocatorWidget::clearRows()
{
    model->removeRows(0, model->rowCount());
    nextNumber = 0;
    listedMacs.clear();
    std::fill(std::begin(contentWidths), std::end(contentWidths), 0);
    resizeColumns();
}

void LocatorWidget::noteDiscovery(int rc)
{
    discoveryStarted = rc >= 0;
    if (!discoveryStarted)
        discovery = Discovery::failed;
    else
        discovery = mdns_socket_count() > 0 ? Discovery::running : Discovery::noInterface;
}

QString LocatorWidget::discoveryNote() const
{
    switch (discovery) {
    case Discovery::failed:
        return QStringLiteral("Discovery not running: port 5353 in use?");
    case Discovery::noInterface:
        return QStringLiteral("Discovery not running: no network interface");
    case Discovery::running:
        break;
    }
    return QString();
}

void LocatorWidget::widenColumns(int firstViewRow, int lastViewRow)
{
    // The grid line takes one pixel of the cell, as in the view's own fit.
    const int grid = view->showGrid() ? 1 : 0;
    bool wider = false;
    for (int row = firstViewRow; row <= lastViewRow; ++row) {
        for (int column = 0; column < nameViewColumn; ++column) {
            const int width = view->sizeHintForIndex(proxy->index(row, column)).width() + grid;
            if (width > contentWidths[column]) {
                contentWidths[column] = width;
                wider = true;
            }
        }
    }
    // A drain sizes the columns once at its end; a search text that lets
    // rows through again needs them now.
    if (wider && !rowsAdded) resizeColumns();
}

void LocatorWidget::resizeColumns()
{
    QHeaderView *header = view->horizontalHeader();
    for (int column = 0; column < nameViewColumn; ++column) {
        const int width = qMax(header->sectionSizeHint(column), contentWidths[column]);
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(
            column, qBound(header->minimumSectionSize(), width, header->maximumSectionSize()));
    }
    header->setSectionResizeMode(nameViewColumn, QHeaderView::Stretch);

    // Every button cell holds the same text, so one row tells its width.
    const int grid = view->showGrid() ? 1 : 0;
    int width = qMax(header->sectionSizeHint(buttonViewColumn), buttonColumnMinWidth + grid);
    if (proxy->rowCount() > 0)
        width = qMax(width, view->sizeHintForIndex(proxy->index(0, buttonViewColumn)).width());
    header->setSectionResizeMode(buttonViewColumn, QHeaderView::Fixed);
    header->resizeSection(buttonViewColumn, width);
}

bool LocatorWidget::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !view->hasFocus())
        return QWidget::eventFilter(watched, event);
    const auto *keyEvent = static_cast<QKeyEvent *>(event);
    const int key = keyEvent->key();
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter)
        return QWidget::eventFilter(watched, event);
    if (type == QEvent::KeyRelease) {
        releasedKey = key;
        releaseTime = keyEvent->timestamp();
        return QWidget::eventFilter(watched, event);
    }
    // A held key repeats its press many times a second: one page per press.
    // No hand releases and presses a key again within the same millisecond.
    const bool repeat = keyEvent->isAutoRepeat() || (key == releasedKey && releaseTime != 0 &&
                                                     keyEvent->timestamp() == releaseTime);
    if (repeat) return true;

    const int row = view->currentIndex().row();
    if (row < 0) return true;
    const QModelIndex cell = view->model()->index(row, buttonViewColumn);

    // A live button already in the cell (the hover one) is the row's own; the
    // view opens no second editor there.
    auto *button = qobject_cast<QPushButton *>(view->indexWidget(cell));
    if (!button) {
        view->edit(cell);
        QPushButton *made = delegate->lastButton;
        if (made && view->indexWidget(cell) == made) button = made;
    }
    if (button) button->click();
    // The keyboard-made button took the focus; the next key must reach the
    // table's current row, not that button.
    view->setFocus(Qt::OtherFocusReason);
    return true;
}

void LocatorWidget::addDevice(const device_record *record)
{
    const QString mac = deviceText(record->mac, sizeof record->mac);
    // Case folding is what a case-insensitive QString::compare applies to
    // each character, so equal keys are exactly the texts it finds equal.
    // Every row's key is kept, hidden rows included.
    const qsizetype listed = listedMacs.size();
    listedMacs.insert(mac.toCaseFolded());
    if (listedMacs.size() == listed) return;

    rowsAdded = true;
    model->appendRow(deviceRow(nextNumber, *record));
    ++nextNumber;
}

void LocatorWidget::placeNewRows()
{
    if (!rowsAdded) return;
    rowsAdded = false;
    view->verticalHeader()->setDefaultSectionSize(
        configureMetrics(QStringLiteral("Configure")).height() + 4);
    resizeColumns();
    view->sortByColumn(sortColumn, sortOrder);

    const int shown = proxy->rowCount(QModelIndex());
    countLabel->setText(QString::number(shown) +
                        (shown == 1 ? QStringLiteral(" device") : QStringLiteral(" devices")));
}

int LocatorWidget::convert_mac(device_record *record)
{
    const QString mac = QString::fromLatin1(record->mac, qstrnlen(record->mac, sizeof record->mac));
    if (mac.size() != 17) {
        qDebug().noquote() << "convert_mac: string length not valid for mac:" << mac;
        return -1;
    }
    const QStringList bytes = mac.split(QLatin1Char(':'));
    uint32_t b[6] = {};
    for (int i = 0; i < 6 && i < bytes.size(); ++i)
        b[i] = bytes[i].toUInt(nullptr, 16) & 0xFFu;
    record->mac_hi = (b[0] << 8) | b[1];
    record->mac_lo = (b[2] << 24) | (b[3] << 16) | (b[4] << 8) | b[5];

    const QStringList parts =
        QString::fromLatin1(record->ip, qstrnlen(record->ip, sizeof record->ip))
            .split(QLatin1Char('.'));
    uint32_t host = 0;
    for (int i = 0; i < 4; ++i)
        host = (host << 8) | ((i < parts.size() ? parts[i].toUInt() : 0u) & 0xFFu);
    record->ip_addr = qToBigEndian(host);
    return 0;
}

void LocatorWidget::handleSortIndicatorChanged(int idx, Qt::SortOrder)
{
    // The button column is not a sort key: put the indicator back.
    if (idx == buttonViewColumn) view->horizontalHeader()->setSortIndicator(sortColumn, sortOrder);
}

void LocatorWidget::handleSectionClicked(int idx)
{
    if (idx == buttonViewColumn) return;
    sortColumn = idx;
    sortOrder = view->horizontalHeader()->sortIndicatorOrder();
}

// The bridge. Everything below runs on the GUI thread except postDevicesReady.

int devicesReadyEventType = 0;

namespace
{
alignas(DeviceEventFilter) unsigned char filterStorage[sizeof(DeviceEventFilter)];
} // namespace

DeviceEventFilter &deviceEventFilter = *reinterpret_cast<DeviceEventFilter *>(filterStorage);

void destroyDeviceEventFilter()
{
    deviceEventFilter.~DeviceEventFilter();
}

void initDeviceEventGlobals()
{
    devicesReadyEventType = QEvent::registerEventType(-1);
    new (filterStorage) DeviceEventFilter;
    std::atexit(destroyDeviceEventFilter);
}

namespace
{
[[maybe_unused]] const int deviceEventGlobals = (initDeviceEventGlobals(), 0);
} // namespace

int postDevicesReady(void *data)
{
    QCoreApplication::postEvent(static_cast<LocatorWidget *>(data), new DevicesReadyEvent);
    return 0;
}

qint64 drainSliceNs = 5000000;

namespace
{

// How long the last placeNewRows took. A slice adds rows for at least
// placementShare times that, so that sorting and sizing a long table once
// per slice costs at most a third of the rows' own time.
qint64 placementNs = 0;
constexpr qint64 placementShare = 3;

// One slice of a drain: rows until the ring is empty or the slice's time is
// used up, then what placeNewRows shows. True when records are left.
bool drainSlice(LocatorWidget *widget)
{
    const qint64 budget =
        drainSliceNs > 0 ? std::max(drainSliceNs, placementShare * placementNs) : 0;
    QElapsedTimer slice;
    slice.start();
    bool left = false;
    // The write index is read again before every record: records published
    // meanwhile go in the same drain. The slot is handed back only after use.
    for (bool first = true;; first = false) {
        const uint32_t write = mdns_ring_write.load(std::memory_order_acquire);
        const uint32_t read = mdns_ring_read.load(std::memory_order_relaxed);
        if (read == write) break;
        if (!first && slice.nsecsElapsed() >= budget) {
            left = true;
            break;
        }
        widget->addDevice(&mdns_ring_base[read & mdns_ring_mask]);
        mdns_ring_read.store(read + 1, std::memory_order_release);
        mdns_ring_freed();
    }
    // Sizing, sorting and counting once per slice keeps the cost of a row
    // the same however many rows are listed.
    slice.restart();
    widget->placeNewRows();
    placementNs = slice.nsecsElapsed();
    return left;
}

// A burst is drained slice by slice, each a turn of the event loop of its
// own, so that the window paints and reads input in between. One slice is
// queued at a time; the notifications that come meanwhile leave the records
// to it.
void drain(LocatorWidget *widget)
{
    if (!drainSlice(widget)) return;
    widget->drainContinues = true;
    QMetaObject::invokeMethod(
        widget,
        [widget] {
            widget->drainContinues = false;
            drain(widget);
        },
        Qt::QueuedConnection);
}

} // namespace

bool DeviceEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != devicesReadyEventType) return QObject::eventFilter(watched, event);
    auto *widget = static_cast<LocatorWidget *>(watched);
    if (!widget->drainContinues) drain(widget);
    return true;
}
