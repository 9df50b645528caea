#pragma once

#include "server/lists/top_insert_model.h"

#include <QColor>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

// The point list: "Точка", "Последнее событие". Each row carries its
// point's serial number as item data (Qt::UserRole). A point with open
// alarms is marked: bold red, its tooltip counting them.
class CPointListModel final : public CTopInsertModel
{
    Q_OBJECT

public:
    // How many alarms of the row's point are open.
    static constexpr int OpenAlarmsRole = Qt::UserRole + 2;
    static const QColor kAlarmColour;

    explicit CPointListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    int Size() const override { return static_cast<int>(rows_.size()); }

    // Adds a row at the top; returns its stored row.
    int InsertTop(const QString& name, std::uint32_t serial);
    // Stored row of the first row from the top with this serial, or -1.
    int FindRow(std::uint32_t serial) const;
    void SetIcon(int stored, int icon);
    // Column 1 shows the event's text and the row its icon.
    void SetEvent(int stored, std::uint8_t code);
    // Column 1 shows that the point has not been heard from.
    void SetSilent(int stored);
    // Column 0 of a shown row: the point's stored name (an empty one shows
    // the serial number).
    void SetName(const QModelIndex& index, const QString& name);
    // The same for a stored row, announced or not.
    void SetStoredName(int stored, const QString& name);

    // Open alarms by serial number; rows whose count changed are announced
    // at once, each on its own.
    void SetOpenAlarms(QHash<std::uint32_t, int> openBySerial);
    int OpenAlarms(std::uint32_t serial) const { return open_.value(serial, 0); }
    // Open alarms of the point of an announced display row.
    int OpenAlarmsAtRow(int display) const;

    // What column 1 says of a point not heard from.
    static const QString& NoLinkText();

    // Contents of a stored row, announced or not.
    QString Text(int stored, int column) const;
    int IconOf(int stored) const;
    std::uint32_t SerialOf(int stored) const;

protected:
    void ClearRows() override;

private:
    enum : std::int16_t { kNoText = -1, kSilentText = -2 };
    struct Row
    {
        QString name;
        std::uint32_t serial = 0;
        std::int16_t text = kNoText; // event code, or kNoText / kSilentText
        std::int8_t icon = -1;
    };

    std::vector<Row> rows_;
    QHash<std::uint32_t, int> newestRow_; // serial -> stored row nearest the top
    QHash<std::uint32_t, int> open_;      // serial -> open alarms
};
