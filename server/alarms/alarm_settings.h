#pragma once

#include <QString>

// How the server treats alarms, kept in the settings store under "Alarms"
// and edited in "Установки".
struct T_ALARM_SETTINGS
{
    static constexpr int kDefaultRepeatSeconds = 10;
    static constexpr int kDefaultMuteMinutes = 5;
    static constexpr int kDefaultEscalationIntervalMinutes = 5;

    // Who acknowledges alarms at this workstation ("Оператор").
    QString operatorName;
    // The alarm sound repeats this often while an alarm is open; 0: once.
    int repeatSeconds = kDefaultRepeatSeconds;
    // "Выключить звук" keeps the sound off this long, or until a new alarm.
    int muteMinutes = kDefaultMuteMinutes;
    // An alarm open this long is sent by SMS to the duty phone; 0: never.
    int escalationMinutes = 0;
    // At most one escalation SMS to the duty phone this often.
    int escalationIntervalMinutes = kDefaultEscalationIntervalMinutes;
    // The duty phone: ten national digits, as the masked field yields them.
    QString dutyPhone;
};

// The settings store's values; what is missing takes its default, the
// operator's name that of the login.
T_ALARM_SETTINGS LoadAlarmSettings();
void SaveAlarmSettings(const T_ALARM_SETTINGS& settings);

// The login's full name, else the login name.
QString DefaultOperatorName();
// The workstation's name as acknowledgements record it.
QString WorkstationName();
