// The device table: starts discovery, turns each device record into one row,
// sorts, filters through the proxy and opens a row's page from the keyboard.
#pragma once

#include <QEvent>
#include <QItemSelection>
#include <QObject>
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

// Only the GUI thread touches it: true between a successful mdns_start and
// the table's destructor.
extern bool discoveryStarted;

class LocatorWidget : public QWidget
{
    Q_OBJECT

public:
    LocatorWidget(QWidget *parent, QLabel *countLabel);
    ~LocatorWidget() override;

    void refresh();
    void resizeColumns();
    // GUI thread; record points into a ring slot that stays valid for the call.
    void addDevice(const device_record *record);
    int convert_mac(device_record *record);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Device texts come from the network: UTF-8 (RFC 6762 section 16) read up
    // to the field's end, with control and format characters replaced.
    static QString recordText(const char *text, int size);

    QTableView *view;
    QStandardItemModel *model;
    DeviceFilterProxyModel *proxy;
    QStringList *headerLabels;
    ButtonColumnDelegate *delegate;
    int sortColumn;
    Qt::SortOrder sortOrder;
    uint32_t nextNumber;
    QLabel *countLabel;

signals:
    void selectionChanged(const QItemSelection &selected);

private slots:
    void handleSortIndicatorChanged(int idx, Qt::SortOrder order);
    void handleSectionClicked(int idx);

private:
    int buttonColumnMinWidth;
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

// Installed on the table only; drains the ring on each DevicesReadyEvent.
class DeviceEventFilter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

extern DeviceEventFilter &deviceEventFilter;

void initDeviceEventGlobals();
void destroyDeviceEventFilter();
