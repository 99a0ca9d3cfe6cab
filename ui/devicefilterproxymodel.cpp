#include "devicefilterproxymodel.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "devicetable.h"

namespace
{

// Searched in this order; Firmware and the button column are not, Kernel is
// although the view hides it.
const int searchedColumns[] = {numColumn,  ipColumn,   macColumn,
                               typeColumn, nameColumn, kernelColumn};

} // namespace

bool DeviceFilterProxyModel::filterAcceptsColumn(int sourceColumn,
                                                 const QModelIndex &sourceParent) const
{
    Q_UNUSED(sourceParent);
    // Both hold the same constant text in every row.
    return sourceColumn != firmwareColumn && sourceColumn != kernelColumn;
}

bool DeviceFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QRegularExpression pattern = filterRegularExpression();
    // A search text such as a lone "[" is no valid expression: it matches
    // nothing, and asking once here spares a warning for every cell.
    if (!pattern.isValid()) return false;
    const QAbstractItemModel *source = sourceModel();
    for (int column : searchedColumns) {
        const QString text =
            source->index(sourceRow, column, sourceParent).data(Qt::DisplayRole).toString();
        if (text.indexOf(pattern, 0) != -1) return true;
    }
    return false;
}

bool DeviceFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant leftValue = left.data(Qt::DisplayRole);
    const QVariant rightValue = right.data(Qt::DisplayRole);

    switch (left.column()) {
    case ipColumn: {
        const QStringList leftParts = leftValue.toString().split(QLatin1Char('.'));
        const QStringList rightParts = rightValue.toString().split(QLatin1Char('.'));
        // A text with fewer than four parts reads 0 for each part it lacks,
        // so "10.0" orders as 10.0.0.0.
        for (int i = 0; i < 4; ++i) {
            const int l = i < leftParts.size() ? leftParts.at(i).toInt(nullptr, 10) : 0;
            const int r = i < rightParts.size() ? rightParts.at(i).toInt(nullptr, 10) : 0;
            if (l != r) return l < r;
        }
        return false;
    }
    case numColumn:
        return leftValue.toInt() < rightValue.toInt();
    default:
        return QSortFilterProxyModel::lessThan(left, right);
    }
}
