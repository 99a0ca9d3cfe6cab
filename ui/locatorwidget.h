// The device table: starts discovery, turns each device record into one row,
// sorts, filters through the proxy and opens a row's page from the keyboard.
#pragma once

#include <QEvent>
#include <QItemSelection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>

#include "discovery.h"

class QLabel;
class QStandardItemModel;
class QTableView;
class DeviceFilterProxyModel;
class ButtonColumnDelegate;

// Only the GUI thread touches it: true while the engine runs, that is after
// a successful mdns_start or mdns_restart, until a failed restart or the
// table's destructor.
extern bool discoveryStarted;

class LocatorWidget : public QWidget
{
    Q_OBJECT

public:
    LocatorWidget(QWidget *parent, QLabel *countLabel);
    ~LocatorWidget() override;

    // Empties the table, sets discovery up again from the interfaces as they
    // are now and, when it runs, sends the query once.
    void refresh();
    void resizeColumns();
    // GUI thread; record points into a ring slot that stays valid for the call.
    // Adds the row only; placeNewRows shows what a drain added.
    void addDevice(const device_record *record);
    // Once per drain: row height, column widths, sorted place, count label.
    void placeNewRows();
    int convert_mac(device_record *record);

    // Why the table may stay empty, beside the count; empty while discovery
    // runs on at least one socket.
    QString discoveryNote() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

    QTableView *view;
    QStandardItemModel *model;
    DeviceFilterProxyModel *proxy;
    QStringList *headerLabels;
    ButtonColumnDelegate *delegate;
    int sortColumn;
    Qt::SortOrder sortOrder;
    uint32_t nextNumber;
    QLabel *countLabel;
    // A slice of a burst's drain is queued; the next one takes what arrives.
    bool drainContinues = false;

signals:
    void selectionChanged(const QItemSelection &selected);

private slots:
    void handleSortIndicatorChanged(int idx, Qt::SortOrder order);
    void handleSectionClicked(int idx);

private:
    void clearRows();
    void noteDiscovery(int rc);
    void widenColumns(int firstViewRow, int lastViewRow);

    int buttonColumnMinWidth;
    enum class Discovery { running, noInterface, failed } discovery;
    // Case-folded MAC texts of every row, hidden ones too: the duplicate test.
    QSet<QString> listedMacs;
    // Widest cell so far of each column sized to its contents (view columns
    // before the name); shrinks only when the rows go.
    int contentWidths[4];
    // Rows added since the last placeNewRows.
    bool rowsAdded;
    // The last release of an activation key: X11 at times hands a held
    // key's repeat over as a plain release and press with one timestamp.
    int releasedKey;
    quint64 releaseTime;
};

// The bridge from the engine's worker thread to the GUI thread.
extern int devicesReadyEventType;

class DevicesReadyEvent : public QEvent
{
public:
    DevicesReadyEvent() : QEvent(static_cast<QEvent::Type>(devicesReadyEventType)) {}
};

// The engine's callback: posts one DevicesReadyEvent to the table (data).
int postDevicesReady(void *data);

// How long one slice of a drain adds rows before the event loop has its
// turn, at least (a long table's sorting stretches it); tests set it (0: one
// row per slice).
extern qint64 drainSliceNs;

// Installed on the table only; drains the ring on each DevicesReadyEvent.
class DeviceEventFilter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

extern DeviceEventFilter &deviceEventFilter;

void initDeviceEventGlobals();
void destroyDeviceEventFilter();
