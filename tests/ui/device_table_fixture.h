// A source model laid out by the device table's own layout, with rows given
// as texts: the tests of the proxy and the delegate see the table's columns,
// constant cells and button mark, not a copy of them.
#pragma once

#include <QList>
#include <QStandardItemModel>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include "devicetable.h"
#include "discovery.h"

struct DeviceRow {
    const char *num;
    const char *ip;
    const char *mac;
    const char *type;
    const char *name;
};

inline void appendDevice(QStandardItemModel &model, const DeviceRow &row)
{
    device_record record{};
    std::snprintf(record.ip, sizeof record.ip, "%s", row.ip);
    std::snprintf(record.mac, sizeof record.mac, "%s", row.mac);
    std::snprintf(record.type, sizeof record.type, "%s", row.type);
    std::snprintf(record.name, sizeof record.name, "%s", row.name);
    const auto number = static_cast<uint32_t>(std::strtoul(row.num, nullptr, 10));
    model.appendRow(deviceRow(number, record));
}

inline void setUpDeviceModel(QStandardItemModel &model, const QList<DeviceRow> &rows)
{
    setUpDeviceColumns(model, deviceHeadings());
    for (const DeviceRow &row : rows)
        appendDevice(model, row);
}
