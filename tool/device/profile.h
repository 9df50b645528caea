#pragma once

#include "tool/device/register_image.h"
#include "tool/device/setting_fields.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// One bank's settings for many controllers, kept in a JSON file a person can
// read and edit:
//
//   formatVersion  1
//   origin         date (ISO 8601), toolVersion, and serialNumber
//                  ("01.02-0001-E240") only when the installer included it
//   settings       serverAddress, serverPort, serverPhone, smsPhone,
//                  tiltLimits (sensor units), temperatureLimitsCelsius,
//                  lightLimitPercent, and the masks as lists of sensor names:
//                  sirenSensors, gprsSensors, polaritySensors
//   keys           the sixteen key slots as the window writes them, only
//                  when the installer included them
//   smsTexts       the eleven SMS texts by occasion, when they were read
//
// A file is read as any outside input: its size is bounded before it is
// read, and a file that is no profile of a known version, or holds a value
// of the wrong type or out of range, is refused with a message naming the
// field; nothing of it is taken then.
class CProfile
{
public:
    static constexpr int kFormatVersion = 1;
    // A full profile is a few kilobytes; anything far larger is no profile.
    static constexpr qint64 kMaxFileSize = 64 * 1024;

    // The settings of SettingFields(); the serial number and the keys count
    // only when hasSerial and hasKeys say so; nothing else is looked at.
    T_SETTINGS settings{};
    bool hasSerial = false;
    bool hasKeys = false;
    std::optional<T_SMSTEXTS> smsTexts;
    QDateTime date;
    QString toolVersion;

    // A profile of settings as they stand, the serial number and the keys
    // included only when asked for.
    static CProfile Of(const T_SETTINGS& settings, const std::optional<T_SMSTEXTS>& texts, bool withSerial,
                       bool withKeys, const QDateTime& date, const QString& toolVersion);

    QByteArray ToJson() const;
    // nullopt, with *error naming the field, when bytes hold no valid profile.
    static std::optional<CProfile> FromJson(const QByteArray& bytes, QString* error);

    // Checks every write and replaces the old file only when all went well.
    bool Save(const QString& path, QString* error) const;
    static std::optional<CProfile> Load(const QString& path, QString* error);

    // The profile's settings into target; its serial number and keys only
    // when it holds them and the caller asks for them.
    void ApplyTo(T_SETTINGS& target, bool withSerial, bool withKeys) const;

    // Everything the profile holds, in words: the settings, then the serial
    // number, the keys and the SMS texts when it holds them.
    std::vector<T_SETTINGLINE> Lines() const;
};
