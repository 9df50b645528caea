#pragma once

#include "server/model/alarm_record.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The alarm list: "Точка", "Тревога", "Время", "Квитирована". Open alarms
// come first, newest first, in bold red, their background blinking while
// the view toggles the blink phase; below them the acknowledged ones, most
// recently acknowledged first, in grey, with who acknowledged them and when.
// An open alarm the duty phone was told about says when ("SMS в 12:05").
//
// Both parts are kept oldest first and shown newest first, so a new alarm
// goes to the top at no cost. Acknowledging moves a row from the open part
// (a few rows as a rule) to the top of the acknowledged part.
//
// New alarms are announced to views in batches, as CTopInsertModel's rows
// are: the first after a quiet spell as soon as the code that added it
// returns to the event loop, later ones at most once per
// kAnnounceInterval, so that a storm of alarms does not repaint the list
// at every one. Every other change announces what waits first.
class CAlarmListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Data roles beyond Qt's own.
    enum Role {
        SerialRole = Qt::UserRole,     // the point's serial number
        AlarmIdRole = Qt::UserRole + 2, // the alarm's id
        OpenRole = Qt::UserRole + 3,    // whether the alarm is open
    };

    struct Row
    {
        T_ALARM alarm;
        QString name; // the point's name as stored; empty: shown as its serial number
        // At a station's console: who has taken the open alarm in hand,
        // "в работе: Иванов (пульт-2)"; empty when nobody has.
        QString taken;
    };

    // Shortest time between two announcements of new alarms.
    static constexpr int kAnnounceInterval = 250; // ms

    explicit CAlarmListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces every row; each part oldest first (the acknowledged part in
    // the order of acknowledgement).
    void Reset(std::vector<Row> open, std::vector<Row> acknowledged);
    // A new open alarm at the top, announced with the next batch.
    void AddOpen(Row row);
    // Announces the alarms added since the last announcement.
    void Flush();
    // Alarms listed by ids of the run got their row ids: (old, new) pairs.
    void Renumber(const std::vector<std::pair<std::int64_t, std::int64_t>>& ids);
    // The open alarm with this id becomes acknowledged as `acked` says.
    // False when no open alarm has the id.
    bool Acknowledge(const T_ALARM& acked);
    // A point was renamed: its rows show the new name. Renames are rare, so
    // the rows are walked.
    void RenamePoint(std::uint32_t serial, const QString& name);
    // Applies a change to the fields of an open alarm (its escalation).
    void UpdateOpen(std::int64_t id, const std::function<void(T_ALARM&)>& change);
    // Who has taken the open alarm in hand (Row::taken); empty for nobody.
    void SetTaken(std::int64_t id, const QString& taken);

    int OpenCount() const { return static_cast<int>(open_.size()); }
    // Open alarms, oldest first.
    const std::vector<Row>& OpenRows() const { return open_; }
    const std::vector<Row>& AcknowledgedRows() const { return acked_; }
    const T_ALARM* FindOpen(std::int64_t id) const;
    // The display row of an announced alarm, or -1.
    int RowOf(std::int64_t id) const;
    const Row& RowAt(int displayRow) const;
    QString Text(int displayRow, int column) const;

    // Shown with its background lit or not; the view toggles it about once
    // a second while alarms are open.
    void SetBlinkPhase(bool lit);
    bool BlinkPhase() const { return lit_; }

private:
    int OpenIndexOf(std::int64_t id) const;

    std::vector<Row> open_;  // oldest first; those from announced_ on are not announced yet
    int announced_ = 0;
    QTimer announceTimer_;
    QElapsedTimer sinceAnnouncement_;
    std::vector<Row> acked_; // acknowledged first to last
    bool lit_ = true;
};
