#include "server/lists/point_sort_model.h"

#include "server/lists/point_list_model.h"

CPointSortModel::CPointSortModel(CPointListModel& points, QObject* parent)
    : QSortFilterProxyModel(parent), points_(points)
{
    setSortLocaleAware(true);
    setSourceModel(&points_);
}

void CPointSortModel::sort(int column, Qt::SortOrder order)
{
    column_ = column;
    order_ = order;
    // The proxy always sorts on column 0 ascending: lessThan applies the
    // chosen column and order, below the points with open alarms.
    QSortFilterProxyModel::sort(0, Qt::AscendingOrder);
    invalidate();
}

bool CPointSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Straight from the list, not through data(): a storm re-sorts often.
    const bool leftAlarmed = points_.OpenAlarmsAtRow(left.row()) > 0;
    const bool rightAlarmed = points_.OpenAlarmsAtRow(right.row()) > 0;
    if (leftAlarmed != rightAlarmed)
        return leftAlarmed;
    if (column_ >= 0) {
        const QString a = left.siblingAtColumn(column_).data().toString();
        const QString b = right.siblingAtColumn(column_).data().toString();
        const int compared = a.localeAwareCompare(b);
        if (compared != 0)
            return order_ == Qt::AscendingOrder ? compared < 0 : compared > 0;
    }
    return left.row() < right.row();
}
