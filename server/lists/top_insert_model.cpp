/*
 * Base for tables that grow at the top. Subclasses append stored rows oldest first and call
 * RowAdded or RowChanged, and display row d shows stored row announced_-1-d. Additions and edits
 * are batched by a single-shot timer into one Flush, which emits a single dataChanged over the
 * dirty span and then inserts the new rows at the top. BeginRebuild and EndRebuild wrap a bulk
 * reload in one model reset, with announcements suppressed in between.
 */
#include "server/lists/top_insert_model.h"

#include <algorithm>

CTopInsertModel::CTopInsertModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers))
{
    announceTimer_.setSingleShot(true);
    connect(&announceTimer_, &QTimer::timeout, this, &CTopInsertModel::Flush);
}

int CTopInsertModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : announced_;
}

int CTopInsertModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant CTopInsertModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers_.size())
        return {};
    return headers_.at(section);
}

void CTopInsertModel::SetIcons(std::vector<QIcon> icons)
{
    icons_ = std::move(icons);
    if (announced_ > 0)
        emit dataChanged(index(0, 0), index(announced_ - 1, 0), {Qt::DecorationRole});
}

int CTopInsertModel::DisplayRow(int stored) const
{
    // Example: with announced_ 5, stored row 0 is display row 4; a stored row not yet announced
    // gets -1.
    return stored < announced_ ? announced_ - 1 - stored : -1;
}

void CTopInsertModel::ScheduleAnnouncement()
{
    if (announceTimer_.isActive())
        return;
    qint64 wait = 0;
    if (sinceAnnouncement_.isValid())
        wait = std::max<qint64>(0, announceInterval_ - sinceAnnouncement_.elapsed());
    announceTimer_.start(static_cast<int>(wait));
}

void CTopInsertModel::RowAdded()
{
    if (!rebuilding_)
        ScheduleAnnouncement();
}

void CTopInsertModel::RowChanged(int stored)
{
    if (rebuilding_ || stored >= announced_)
        return; // shown with its final content when it is announced
    // The dirty span is kept in stored rows as one range, so one signal may also cover unchanged
    // rows between two edits.
    if (dirtyFirst_ < 0 || stored < dirtyFirst_)
        dirtyFirst_ = stored;
    if (stored > dirtyLast_)
        dirtyLast_ = stored;
    ScheduleAnnouncement();
}

void CTopInsertModel::FlushChanges()
{
    if (dirtyFirst_ < 0)
        return;
    // Higher stored rows sit higher on screen, so dirtyLast_ gives the top. Example: dirty 2 to 4
    // with announced_ 10 gives display rows 5 to 7.
    const int top = DisplayRow(dirtyLast_);
    const int bottom = DisplayRow(dirtyFirst_);
    dirtyFirst_ = dirtyLast_ = -1;
    emit dataChanged(index(top, 0), index(bottom, columnCount() - 1));
}

void CTopInsertModel::Flush()
{
    announceTimer_.stop();
    sinceAnnouncement_.start();
    // Changes are signalled before the insertion, while announced_ still matches the display rows
    // they were counted against.
    FlushChanges();
    const int size = Size();
    if (size > announced_) {
        beginInsertRows(QModelIndex(), 0, size - announced_ - 1);
        announced_ = size;
        endInsertRows();
    }
}

void CTopInsertModel::Clear()
{
    beginResetModel();
    ClearRows();
    announced_ = 0;
    dirtyFirst_ = dirtyLast_ = -1;
    announceTimer_.stop();
    endResetModel();
}

void CTopInsertModel::BeginRebuild()
{
    beginResetModel();
    rebuilding_ = true;
    ClearRows();
    announced_ = 0;
    dirtyFirst_ = dirtyLast_ = -1;
    announceTimer_.stop();
}

void CTopInsertModel::EndRebuild()
{
    rebuilding_ = false;
    // Every row built during the rebuild is counted as announced when the reset ends.
    announced_ = Size();
    endResetModel();
}

QVariant CTopInsertModel::Icon(int position) const
{
    // A negative or too large icon position, such as a row's initial -1, yields an empty variant.
    if (position < 0 || static_cast<std::size_t>(position) >= icons_.size())
        return {};
    return icons_[static_cast<std::size_t>(position)];
}
