#include "server/lists/point_sort_model.h"

#include <QColor>
#include <QFont>

const QColor CPointSortModel::kAlarmColour(200, 0, 0);

namespace {

std::uint32_t SerialOf(const QModelIndex& index) { return index.data(Qt::UserRole).toUInt(); }

} // namespace

CPointSortModel::CPointSortModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortLocaleAware(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void CPointSortModel::SetOpenAlarms(QHash<std::uint32_t, int> openBySerial)
{
    bool sameSet = openBySerial.size() == open_.size();
    for (auto it = openBySerial.cbegin(); sameSet && it != openBySerial.cend(); ++it)
        sameSet = open_.contains(it.key());
    const bool changed = openBySerial != open_;
    open_ = std::move(openBySerial);
    if (!sameSet)
        invalidate(); // the marked rows move to the top, or back
    else if (changed && rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ToolTipRole});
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
    const bool leftAlarmed = open_.contains(SerialOf(left));
    const bool rightAlarmed = open_.contains(SerialOf(right));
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

QVariant CPointSortModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::FontRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole)
        return QSortFilterProxyModel::data(index, role);
    const int open = OpenAlarms(SerialOf(index));
    if (open == 0)
        return QSortFilterProxyModel::data(index, role);
    switch (role) {
    case Qt::FontRole: {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    case Qt::ForegroundRole: return kAlarmColour;
    default: {
        const QString name = QSortFilterProxyModel::data(index, role).toString();
        const QString count = QStringLiteral("Открытых тревог: %1").arg(open);
        return name.isEmpty() ? count : name + u'\n' + count;
    }
    }
}
