// A source model laid out like the device table's: eight columns, the
// constant Firmware and Kernel cells, the button cell and the button column's
// header mark.
#pragma once

#include <QList>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>

struct DeviceRow {
    const char *num;
    const char *ip;
    const char *mac;
    const char *type;
    const char *name;
};

// Source columns.
enum : int {
    numColumn = 0,
    ipColumn = 1,
    macColumn = 2,
    typeColumn = 3,
    nameColumn = 4,
    firmwareColumn = 5,
    kernelColumn = 6,
    buttonSourceColumn = 7,
};
// The button column as the proxy and the view number it.
constexpr int buttonViewColumn = 5;

inline void appendDevice(QStandardItemModel &model, const DeviceRow &row)
{
    const QStringList texts = {
        QString::fromLatin1(row.num),  QString::fromLatin1(row.ip),   QString::fromLatin1(row.mac),
        QString::fromLatin1(row.type), QString::fromLatin1(row.name), QStringLiteral("1.4"),
        QStringLiteral("r4"),          QStringLiteral(" Configure "),
    };
    QList<QStandardItem *> items;
    for (const QString &text : texts) {
        auto *item = new QStandardItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        items << item;
    }
    model.appendRow(items);
}

inline void setUpDeviceModel(QStandardItemModel &model, const QList<DeviceRow> &rows)
{
    model.setHorizontalHeaderLabels({QStringLiteral("Num"), QStringLiteral("IP Address"),
                                     QStringLiteral("MAC Address"), QStringLiteral("Type"),
                                     QStringLiteral("Name"), QStringLiteral("Firmware"),
                                     QStringLiteral("Kernel"), QString()});
    model.setHeaderData(buttonSourceColumn, Qt::Horizontal, 1, Qt::UserRole);
    for (const DeviceRow &row : rows)
        appendDevice(model, row);
}
