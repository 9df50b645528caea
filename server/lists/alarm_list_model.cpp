/*
 * Holds open and acknowledged alarms in two vectors, each stored oldest first, and maps display
 * rows onto them in reverse. Display rows 0 to announced_-1 are the announced open alarms, newest
 * first, and the rest are acked_ from its last element back. AddOpen appends without telling
 * views, and a single-shot timer later calls Flush, which inserts the waiting rows at the top.
 * Acknowledge and RenamePoint call Flush first, so the row numbers views know match the vectors.
 * RowAt, RowOf, Text and data all rely on announced_ to split the two parts.
 */
#include "server/lists/alarm_list_model.h"

#include "common/format_time.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QStringList>

#include <algorithm>
#include <unordered_map>

namespace {

enum Column { PointColumn, AlarmColumn, TimeColumn, AckColumn, ColumnCount };

const QColor kOpenText(0xC0, 0x00, 0x00);
const QColor kOpenLit(0xFF, 0xD0, 0xD0);
const QColor kAckedText(0x80, 0x80, 0x80);

// Who acknowledged the alarm, where, and the comment; and whether the duty
// phone was told about it.
QString AckToolTip(const T_ALARM& alarm, const QString& taken)
{
    QStringList parts;
    // Who has the alarm in hand is shown only while it is still open.
    if (!alarm.ackedAt && !taken.isEmpty())
        parts << taken;
    if (alarm.ackedAt)
        parts << QStringLiteral("Квитировал %1 (%2)%3")
                     .arg(alarm.ackedBy, alarm.ackedHost,
                          alarm.comment.isEmpty() ? QString() : QStringLiteral(": ") + alarm.comment);
    if (alarm.escalatedAt)
        parts << QStringLiteral("SMS дежурному отправлено %1").arg(FormatTimeOrEmpty(*alarm.escalatedAt, "%d.%m %H:%M"));
    return parts.join(QStringLiteral("; "));
}

} // namespace

CAlarmListModel::CAlarmListModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Single-shot, so each batch gets exactly one Flush; the precise timer type keeps the interval
    // close to its milliseconds.
    announceTimer_.setSingleShot(true);
    announceTimer_.setTimerType(Qt::PreciseTimer);
    connect(&announceTimer_, &QTimer::timeout, this, &CAlarmListModel::Flush);
}

int CAlarmListModel::rowCount(const QModelIndex& parent) const
{
    // Open rows added but not yet announced are not counted, so views never see them before Flush.
    return parent.isValid() ? 0 : announced_ + static_cast<int>(acked_.size());
}

int CAlarmListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant CAlarmListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PointColumn: return QStringLiteral("Точка");
    case AlarmColumn: return QStringLiteral("Тревога");
    case TimeColumn: return QStringLiteral("Время");
    case AckColumn: return QStringLiteral("Квитирована");
    default: return {};
    }
}

const CAlarmListModel::Row& CAlarmListModel::RowAt(int displayRow) const
{
    const int openCount = announced_;
    if (displayRow < openCount)
        return open_.at(static_cast<std::size_t>(openCount - 1 - displayRow));
    // Example: with announced_ 3, display row 3 is the last element of acked_, the most recently
    // acknowledged.
    return acked_.at(acked_.size() - 1 - static_cast<std::size_t>(displayRow - openCount));
}

QString CAlarmListModel::Text(int displayRow, int column) const
{
    const Row& row = RowAt(displayRow);
    const T_ALARM& alarm = row.alarm;
    switch (column) {
    case PointColumn: return row.name.isEmpty() ? CPointBase::SerialName(alarm.serial) : row.name;
    case AlarmColumn: return EventText(alarm.code).text;
    case TimeColumn: return FormatTimeOrEmpty(alarm.raisedAt, "%d.%m %H:%M");
    case AckColumn:
        // An open alarm the duty phone was told about says when.
        if (!alarm.ackedAt) {
            // Who has it in hand comes first: the console's operators look for it.
            QString text = row.taken;
            if (alarm.escalatedAt)
                text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("SMS в ")
                    + FormatTimeOrEmpty(*alarm.escalatedAt, "%H:%M");
            return text;
        }
        return FormatTimeOrEmpty(*alarm.ackedAt, "%d.%m %H:%M") + QLatin1Char(' ') + alarm.ackedBy;
    default: return {};
    }
}

QVariant CAlarmListModel::data(const QModelIndex& index, int role) const
{
    // Invalid indexes return an empty variant before RowAt could be asked for a row that does not
    // exist.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Row& row = RowAt(index.row());
    const bool open = row.alarm.IsOpen();
    switch (role) {
    case Qt::DisplayRole: return Text(index.row(), index.column());
    case Qt::ToolTipRole:
        // The whole text of a cell the column may cut; in the last column
        // who acknowledged the alarm, where, with the comment, and when the
        // duty phone was told.
        if (index.column() != AckColumn)
            return Text(index.row(), index.column());
        return AckToolTip(row.alarm, row.taken);
    case Qt::ForegroundRole: return QBrush(open ? kOpenText : kAckedText);
    case Qt::BackgroundRole:
        // Only open rows take the lit background, and only in the lit phase; otherwise the view's
        // default background shows.
        if (open && lit_)
            return QBrush(kOpenLit);
        return {};
    case Qt::FontRole:
        // The point and the alarm in bold; the times keep their width.
        if (open && index.column() <= AlarmColumn) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case SerialRole: return row.alarm.serial;
    // Cast to qlonglong so the QVariant carries the full 64-bit id.
    case AlarmIdRole: return static_cast<qlonglong>(row.alarm.id);
    case OpenRole: return open;
    default: return {};
    }
}

void CAlarmListModel::Reset(std::vector<Row> open, std::vector<Row> acknowledged)
{
    beginResetModel();
    // A pending Flush is cancelled, because every given open row is counted as announced at once.
    announceTimer_.stop();
    open_ = std::move(open);
    acked_ = std::move(acknowledged);
    announced_ = static_cast<int>(open_.size());
    endResetModel();
}

void CAlarmListModel::AddOpen(Row row)
{
    open_.push_back(std::move(row));
    // While the timer runs, the row simply joins the batch already waiting.
    if (announceTimer_.isActive())
        return;
    qint64 wait = 0;
    // The first announcement, or one after a quiet spell longer than the interval, waits 0 ms,
    // which is the next turn of the event loop. Example: 100 ms since the last announcement gives
    // a wait of 150 ms.
    if (sinceAnnouncement_.isValid())
        wait = std::max<qint64>(0, kAnnounceInterval - sinceAnnouncement_.elapsed());
    announceTimer_.start(static_cast<int>(wait));
}

void CAlarmListModel::Flush()
{
    // Stopping here matters when other methods call Flush directly, so the timer does not fire a
    // second, empty Flush.
    announceTimer_.stop();
    const int size = static_cast<int>(open_.size());
    // With nothing waiting there is no insertion, and the interval clock is not restarted.
    if (size <= announced_)
        return;
    sinceAnnouncement_.start();
    // The waiting rows take display rows 0 and down. Example: announced_ 3 and size 5 insert rows
    // 0 to 1.
    beginInsertRows(QModelIndex(), 0, size - announced_ - 1);
    announced_ = size;
    endInsertRows();
}

void CAlarmListModel::Renumber(const std::vector<std::pair<std::int64_t, std::int64_t>>& ids)
{
    // Building the map from the pairs keeps only the first pair for a repeated old id; alarms
    // whose id is not listed keep it.
    std::unordered_map<std::int64_t, std::int64_t> to(ids.begin(), ids.end());
    for (auto* rows : {&open_, &acked_})
        for (Row& row : *rows)
            if (const auto it = to.find(row.alarm.id); it != to.end())
                row.alarm.id = it->second;
}

int CAlarmListModel::OpenIndexOf(std::int64_t id) const
{
    // The search runs from the newest row and covers unannounced rows too; the index returned is
    // into open_, not a display row.
    for (std::size_t i = open_.size(); i-- > 0;)
        if (open_[i].alarm.id == id)
            return static_cast<int>(i);
    return -1;
}

const T_ALARM* CAlarmListModel::FindOpen(std::int64_t id) const
{
    const int i = OpenIndexOf(id);
    return i < 0 ? nullptr : &open_[static_cast<std::size_t>(i)].alarm;
}

int CAlarmListModel::RowOf(std::int64_t id) const
{
    const int i = OpenIndexOf(id);
    if (i >= 0)
        return i < announced_ ? announced_ - 1 - i : -1;
    for (std::size_t k = acked_.size(); k-- > 0;)
        if (acked_[k].alarm.id == id)
            return static_cast<int>(static_cast<std::size_t>(announced_) + acked_.size() - 1 - k);
    return -1;
}

bool CAlarmListModel::Acknowledge(const T_ALARM& acked)
{
    const int i = OpenIndexOf(acked.id);
    if (i < 0)
        return false;
    // After the flush, open_.size() equals announced_, so the display row computed next is the one
    // views know.
    Flush();
    const int display = static_cast<int>(open_.size()) - 1 - i;
    // The row is moved out before the erase; only its alarm is replaced, so the stored name and
    // taken text go with it.
    Row row = std::move(open_[static_cast<std::size_t>(i)]);
    row.alarm = acked;
    beginRemoveRows(QModelIndex(), display, display);
    open_.erase(open_.begin() + i);
    --announced_;
    endRemoveRows();
    // The most recently acknowledged alarm heads the acknowledged part.
    const int top = announced_;
    beginInsertRows(QModelIndex(), top, top);
    acked_.push_back(std::move(row));
    endInsertRows();
    return true;
}

void CAlarmListModel::UpdateOpen(std::int64_t id, const std::function<void(T_ALARM&)>& change)
{
    const int i = OpenIndexOf(id);
    if (i < 0)
        return;
    change(open_[static_cast<std::size_t>(i)].alarm);
    // No signal is sent here; the changed fields are read when Flush inserts the row.
    if (i >= announced_)
        return; // shown as it is when it is announced
    const int display = announced_ - 1 - i;
    emit dataChanged(index(display, 0), index(display, ColumnCount - 1));
}

void CAlarmListModel::SetTaken(std::int64_t id, const QString& taken)
{
    const int i = OpenIndexOf(id);
    // An unknown id or an unchanged text does nothing.
    if (i < 0 || open_[static_cast<std::size_t>(i)].taken == taken)
        return;
    open_[static_cast<std::size_t>(i)].taken = taken;
    if (i >= announced_)
        return;
    const int display = announced_ - 1 - i;
    // Only the Ack column depends on the taken text, so only that cell is repainted.
    emit dataChanged(index(display, AckColumn), index(display, AckColumn));
}

void CAlarmListModel::SetBlinkPhase(bool lit)
{
    if (lit == lit_)
        return;
    lit_ = lit;
    // Only announced open rows can be lit, so only their span is signalled, and only for the
    // background role.
    if (announced_ > 0)
        emit dataChanged(index(0, 0), index(announced_ - 1, ColumnCount - 1), {Qt::BackgroundRole});
}

void CAlarmListModel::RenamePoint(std::uint32_t serial, const QString& name)
{
    // After the flush every open row has a display row, so the loop below reaches them all.
    Flush();
    const int openCount = announced_;
    for (int display = 0; display < rowCount(); ++display) {
        Row& row = display < openCount ? open_[static_cast<std::size_t>(openCount - 1 - display)]
                                       : acked_[acked_.size() - 1 - static_cast<std::size_t>(display - openCount)];
        if (row.alarm.serial == serial && row.name != name) {
            row.name = name;
            // Only column 0 shows the name, so only that cell is repainted.
            emit dataChanged(index(display, 0), index(display, 0));
        }
    }
}
