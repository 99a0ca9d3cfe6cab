// The device table's layout: its columns, their headings and the cells of
// one device's row. The widget, the proxy and the tests all build on it, so
// a column moves in one place.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "discovery.h"

class QStandardItem;
class QStandardItemModel;

// Source columns: the columns of the table's item model.
enum DeviceColumn : int {
    numColumn = 0,
    ipColumn = 1,
    macColumn = 2,
    typeColumn = 3,
    nameColumn = 4,
    firmwareColumn = 5,
    kernelColumn = 6,
    buttonSourceColumn = 7,
    deviceColumnCount = 8,
};

// View columns: the proxy hides Firmware and Kernel, so the columns before
// them keep their numbers and the button column moves up by two.
constexpr int ipViewColumn = ipColumn;
constexpr int nameViewColumn = nameColumn;
constexpr int buttonViewColumn = 5;
constexpr int deviceViewColumnCount = 6;

// The button column's header carries this under Qt::UserRole; the delegate
// finds the column by it, whatever its number.
constexpr int buttonColumnMark = 1;

// Every row's button cell: one blank, the word, one blank.
constexpr char buttonCellText[] = " Configure ";

// The headings of the source columns, translated in the widget's context.
QStringList deviceHeadings();

// Headings and the button column's mark on an empty model; the headings are
// the given ones (the widget keeps its own list of them).
void setUpDeviceColumns(QStandardItemModel &model, const QStringList &headings);

// A text of the record as the table shows it: UTF-8 (RFC 6762 section 16)
// read up to the field's end, with control and format characters replaced.
QString deviceText(const char *text, int size);

// The eight cells of one device's row, number shown under "Num"; the caller
// owns them until a model takes them.
QList<QStandardItem *> deviceRow(uint32_t number, const device_record &record);
