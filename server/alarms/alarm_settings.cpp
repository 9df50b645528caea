/*
 * Reads and writes the alarm settings as named entries in the "Alarms" section of the server
 * program's settings store. Loading clamps the values, while saving writes them as given. It also
 * supplies the operator and workstation names that acknowledgements record.
 */
#include "server/alarms/alarm_settings.h"

#include "common/settings_store.h"

#include <QSysInfo>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kSection = QStringLiteral("Alarms");
const QString kOperator = QStringLiteral("Operator");
const QString kRepeat = QStringLiteral("Sound repeat seconds");
const QString kMute = QStringLiteral("Mute minutes");
const QString kEscalation = QStringLiteral("Escalation minutes");
const QString kEscalationInterval = QStringLiteral("Escalation interval minutes");
const QString kDutyPhone = QStringLiteral("Duty phone");

// Each call makes its own store object for the server program; load and save do not share one.
CSettingsStore Store() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

} // namespace

QString DefaultOperatorName()
{
    // getpwuid gives null when the user has no entry; then only the USER variable is left.
    if (const passwd* entry = getpwuid(getuid())) {
        // The full name is the first comma-separated field of the comment.
        const QString full = QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "")
                                 .section(QLatin1Char(','), 0, 0)
                                 .trimmed();
        // An empty full name falls back to the login name, and an empty login name falls back to
        // USER, which may itself be empty.
        if (!full.isEmpty())
            return full;
        if (entry->pw_name && *entry->pw_name)
            return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

QString WorkstationName() { return QSysInfo::machineHostName(); }

T_ALARM_SETTINGS LoadAlarmSettings()
{
    const CSettingsStore store = Store();
    T_ALARM_SETTINGS s;
    s.operatorName = store.GetString(kSection, kOperator, QString());
    // A stored name of only spaces counts as none; the login's name is used instead.
    if (s.operatorName.trimmed().isEmpty())
        s.operatorName = DefaultOperatorName();
    // A negative repeat reads as 0 (play once), and a mute below 1 minute reads as 1, so a stored
    // 0 gives 1 minute.
    s.repeatSeconds = std::max(0, store.GetInt(kSection, kRepeat, T_ALARM_SETTINGS::kDefaultRepeatSeconds));
    s.muteMinutes = std::max(1, store.GetInt(kSection, kMute, T_ALARM_SETTINGS::kDefaultMuteMinutes));
    // Escalation defaults to 0 (off); the interval is at least 1, so a stored 0 gives 1 minute.
    s.escalationMinutes = std::max(0, store.GetInt(kSection, kEscalation, 0));
    s.escalationIntervalMinutes = std::max(
        1, store.GetInt(kSection, kEscalationInterval, T_ALARM_SETTINGS::kDefaultEscalationIntervalMinutes));
    // The phone is taken as stored, without any check of its digits.
    s.dutyPhone = store.GetString(kSection, kDutyPhone, QString());
    return s;
}

// No clamping here; the next LoadAlarmSettings applies it again to what was written.
void SaveAlarmSettings(const T_ALARM_SETTINGS& settings)
{
    CSettingsStore store = Store();
    store.WriteString(kSection, kOperator, settings.operatorName);
    store.WriteInt(kSection, kRepeat, settings.repeatSeconds);
    store.WriteInt(kSection, kMute, settings.muteMinutes);
    store.WriteInt(kSection, kEscalation, settings.escalationMinutes);
    store.WriteInt(kSection, kEscalationInterval, settings.escalationIntervalMinutes);
    store.WriteString(kSection, kDutyPhone, settings.dutyPhone);
}
