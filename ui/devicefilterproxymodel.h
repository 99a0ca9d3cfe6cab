// Sits between the device table's source model and its view: hides the two
// constant columns, matches rows against the search text and orders the
// address and number columns by value.
#pragma once

#include <QModelIndex>
#include <QSortFilterProxyModel>

// No Q_OBJECT on purpose: the proxy adds no signals, slots or properties, so
// it reports the base's meta-object.
class DeviceFilterProxyModel : public QSortFilterProxyModel
{
protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};
