/*
 * Narrows the alarm list to rows whose shown point name or serial number contains the filter text.
 * SetFilterText stores the trimmed text and re-runs the filter only when it changed.
 * filterAcceptsRow reads column 0's display text and SerialRole from the source row and hands both
 * to Accepts.
 */
#include "server/lists/alarm_filter_model.h"

#include "server/lists/alarm_list_model.h"
#include "server/model/point_base.h"

CAlarmFilterModel::CAlarmFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void CAlarmFilterModel::SetFilterText(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Trimmed text equal to the current filter does not re-run the filter, so typing a trailing
    // space costs nothing.
    if (trimmed == text_)
        return;
    text_ = trimmed;
    invalidateFilter();
}

bool CAlarmFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // An empty filter accepts every row without reading the source model.
    if (text_.isEmpty())
        return true;
    const QModelIndex point = sourceModel()->index(sourceRow, 0, sourceParent);
    return Accepts(point.data().toString(), point.data(CAlarmListModel::SerialRole).toUInt());
}

bool CAlarmFilterModel::Accepts(const QString& shownName, std::uint32_t serial) const
{
    if (text_.isEmpty() || shownName.contains(text_, Qt::CaseInsensitive))
        return true;
    const QString hex = CPointBase::SerialName(serial);
    // Digits need no case, so the decimal form is matched as is. The hex form is tried both as
    // SerialName gives it and with every " - " removed, so text typed without the separator still
    // matches.
    return QString::number(serial).contains(text_) || hex.contains(text_, Qt::CaseInsensitive)
        || QString(hex).remove(QStringLiteral(" - ")).contains(text_, Qt::CaseInsensitive);
}
