#pragma once

#include "server/model/alarm_record.h"
#include "server/model/records.h"

#include <QString>

#include <vector>

// What became of the alarms of a day's journal, as the alarm store in
// `folder` tells: for each event, in order, "не квитирована" or
// "квитировал <operator> <dd.mm.yyyy HH:MM>: <comment>" for an alarm the
// store knows, an empty text for other events. Events and alarms are
// matched by point, code, source and time, in order.
std::vector<QString> AlarmNotes(const QString& folder, const std::vector<T_EVENT>& events);
// The same with the alarms given, as read from a station's database.
std::vector<QString> AlarmNotes(const std::vector<T_EVENT>& events, std::vector<T_ALARM> alarms);

QString AlarmNote(const T_ALARM& alarm);
