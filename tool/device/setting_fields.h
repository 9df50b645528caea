#pragma once

#include "tool/device/register_image.h"

#include <QString>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

// The settings an installer sets, one per control of the main window, as a
// table: how each is named in words and in a profile file, where it lives in
// the settings block, and how its value reads.
enum class ESettingKind
{
    kAddress,       // serverIp: a dotted IPv4 address
    kPort,          // serverPort: 0 .. 65535
    kPhone,         // "+7" and ten digits
    kTilt,          // a tilt limit in the sensor's own units, 1800 .. 3100
    kTemperature,   // a temperature limit in degrees Celsius, -55 .. 125 in steps of 0.125
    kLight,         // the light limit in per cent of the sensor's scale
    kFlag,          // one bit of a mask
};

struct T_SETTINGFIELD
{
    ESettingKind kind;
    // Where the value stands under "settings" in a profile file, levels
    // separated by '/'; for a flag, the list of sensor names holding it.
    const char* path;
    // A flag: the sensor's name in that list.
    const char* sensor;
    const char16_t* name;   // in words, as the installer knows it
    std::size_t offset;     // of the field in T_SETTINGS
    int bit;                // a flag: its bit in the 16-bit mask at offset
    int control;            // the main window's control that shows it
};

// Every setting, in the order the window shows them.
std::span<const T_SETTINGFIELD> SettingFields();

// A field's value in words ("192.168.1.10", "-10.0 °C", "да").
QString FieldWords(const T_SETTINGFIELD& field, const T_SETTINGS& settings);
bool SameField(const T_SETTINGFIELD& field, const T_SETTINGS& a, const T_SETTINGS& b);
void CopyField(const T_SETTINGFIELD& field, const T_SETTINGS& from, T_SETTINGS& to);

// One setting in words, and the control of the main window that shows it.
struct T_SETTINGLINE
{
    QString name;
    QString value;
    int control = 0;
};

// Every setting of the table in words.
std::vector<T_SETTINGLINE> DescribeSettings(const T_SETTINGS& settings);

// The eleven SMS texts of the controller, in slot order.
inline constexpr int kSmsTextCount = 11;
using T_SMSTEXTS = std::array<QString, kSmsTextCount>;

// The occasion of SMS slot n in words ("Проверка канала связи") and its name
// in a profile file ("linkCheck").
QString SmsOccasion(int slot);
const char* SmsKey(int slot);
// An SMS text in words: quoted, or "(пусто)".
QString SmsWords(const QString& text);

// "Серийный номер" and its value "01.02-0001-E240".
QString SerialWords(const T_SETTINGS& settings);
