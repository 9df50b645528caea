#pragma once

#include "server/model/alarm_record.h"
#include "server/model/records.h"
#include "server/store/store_target.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// What an operator's console shows of a station, read from its PostgreSQL
// database and followed through the service's notifications (LISTEN
// varkon_event, varkon_alarm, varkon_point through Qt's driver; no polling):
// the points, the events since the start of yesterday, the open alarms and
// those raised since the start of yesterday. It also writes what a console
// does to an alarm: "Взять в работу" and the acknowledgement, each told to
// every console with a NOTIFY in its own transaction; and the name,
// description and phone of a point, which the service takes into its
// register file.
class CStationFeed final : public QObject
{
    Q_OBJECT

public:
    struct T_POINT_ROW
    {
        QString name;
        QString description;
        QString phone;
    };
    struct T_ALARM_ROW
    {
        T_ALARM alarm;
        QString takenBy;
        QString takenHost;
        std::optional<std::int64_t> takenAt;
    };
    struct T_EVENT_ROW
    {
        std::int64_t id = 0;
        T_EVENT event;
        QString receiver;
    };
    // The outcome of "Взять в работу".
    struct T_TAKE
    {
        bool ok = false;
        // Who has it already when not ok and no error: the console asks first.
        QString takenBy;
        QString takenHost;
        QString error;
    };

    explicit CStationFeed(T_STORE_TARGET target, QObject* parent = nullptr);
    ~CStationFeed() override;

    // Connects, listens and reads everything; `since` is where the events
    // and the acknowledged alarms begin. False with the reason in error().
    bool Open(std::int64_t since);
    void Close();
    bool IsOpen() const { return open_; }
    const QString& error() const { return error_; }
    const T_STORE_TARGET& target() const { return target_; }

    const std::map<std::uint32_t, T_POINT_ROW>& points() const { return points_; }
    const std::map<std::int64_t, T_ALARM_ROW>& alarms() const { return alarms_; }
    const std::vector<T_EVENT_ROW>& events() const { return events_; }

    // Marks the alarm as taken by `by` on `host`. An alarm another operator
    // has taken is only taken over with `takeOver`; otherwise the answer
    // names who has it.
    T_TAKE Take(std::int64_t id, const QString& by, const QString& host, std::int64_t at, bool takeOver);
    // Acknowledges the alarm if it is still open.
    bool Acknowledge(std::int64_t id, const QString& by, const QString& host, std::int64_t at, const QString& comment);
    // Whether the connection still answers. A lost connection tells nothing
    // by itself: notifications simply stop, so the console asks now and
    // then. False (and failed) when it does not answer.
    bool Check();
    // Writes a point's name, description and phone to `point`, adding a
    // serial number the station does not know yet, and tells the service
    // and every console (NOTIFY varkon_point) in the same transaction. False
    // with the reason in error() when the database refused.
    bool SavePoint(std::uint32_t serial, const T_POINT_ROW& point);

signals:
    void eventsAdded(int first, int count);
    void alarmsChanged(const std::vector<std::int64_t>& ids);
    void pointsChanged(const std::vector<std::int64_t>& serials);
    // The database failed: what is shown is stale until it is opened again.
    void failed(const QString& reason);

private:
    void OnNotification(const QString& channel, const QVariant& payload);
    bool LoadAlarms(const QString& where, const QVariant& bound);
    bool LoadEvents(const QString& where, const QVariant& bound);
    bool LoadPoints(const QString& where, const QVariant& bound);
    bool Fail(const QString& what, const QString& driverText);
    bool Tell(const QString& channel, std::int64_t id);

    T_STORE_TARGET target_;
    QString connection_;
    bool open_ = false;
    QString error_;
    std::int64_t since_ = 0;
    std::map<std::uint32_t, T_POINT_ROW> points_;
    std::map<std::int64_t, T_ALARM_ROW> alarms_;
    std::vector<T_EVENT_ROW> events_;
    std::int64_t lastEventId_ = 0;
};
