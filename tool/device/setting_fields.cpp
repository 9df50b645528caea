/*
 * Describes each setting the window shows as a table entry with its kind, byte offset in
 * T_SETTINGS, mask bit and control. That one table is used to put a setting into words, compare
 * two settings blocks and copy one setting between blocks. Flags share a mask number, so they are
 * read and written bit by bit, while other kinds are handled as raw bytes of their size. SMS slots
 * are mapped to their keys and occasions, and serial numbers and texts are put into display words.
 */
#include "tool/device/setting_fields.h"

#include "tool/device/control_ids.h"
#include "tool/device/device_texts.h"

#include <cstring>

namespace {

using K = ESettingKind;

constexpr std::size_t kIp = offsetof(T_SETTINGS, serverIp);
constexpr std::size_t kPortAt = offsetof(T_SETTINGS, serverPort);
constexpr std::size_t kTiltAt = offsetof(T_SETTINGS, tiltLimit);
constexpr std::size_t kTempAt = offsetof(T_SETTINGS, temperatureLimit);
constexpr std::size_t kLightAt = offsetof(T_SETTINGS, lightLimit);
constexpr std::size_t kPolarity = offsetof(T_SETTINGS, polarityMask);
constexpr std::size_t kSiren = offsetof(T_SETTINGS, sirenMask);
constexpr std::size_t kGprs = offsetof(T_SETTINGS, gprsMask);
constexpr std::size_t kSmsPhoneAt = offsetof(T_SETTINGS, smsPhone);
constexpr std::size_t kServerPhoneAt = offsetof(T_SETTINGS, serverPhone);
constexpr std::size_t kPhoneSize = sizeof(T_SETTINGS::smsPhone);
constexpr std::size_t kNumber = sizeof(T_NUMBER16);

// The list names under which masks appear; flags of one mask share the name and differ by sensor
// name and bit.
constexpr char kSirenList[] = "sirenSensors";
constexpr char kGprsList[] = "gprsSensors";
constexpr char kPolarityList[] = "polaritySensors";

// In the window's order: the connection row, then the groups left to right.
constexpr T_SETTINGFIELD kFields[] = {
    {K::kAddress, "serverAddress", nullptr, u"Адрес сервера", kIp, 0, IDC_SERVER_IP},
    {K::kPort, "serverPort", nullptr, u"Порт сервера", kPortAt, 0, IDC_SERVER_PORT},
    {K::kPhone, "serverPhone", nullptr, u"Телефон сервера", kServerPhoneAt, 0, IDC_SERVER_PHONE},
    {K::kPhone, "smsPhone", nullptr, u"Телефон для SMS", kSmsPhoneAt, 0, IDC_SMS_PHONE},
    {K::kFlag, kGprsList, "power", u"Контроль питания", kGprs, 8, kGprsBoxes[8]},

    {K::kTilt, "tiltLimits/angle1/lower", nullptr, u"Угол 1: нижний предел", kTiltAt + 0 * kNumber, 0, IDC_TILT1_LOWER},
    {K::kTilt, "tiltLimits/angle1/upper", nullptr, u"Угол 1: верхний предел", kTiltAt + 1 * kNumber, 0, IDC_TILT1_UPPER},
    {K::kFlag, kSirenList, "angle1", u"Угол 1: сирена", kSiren, 0, kSirenBoxes[0]},
    {K::kFlag, kGprsList, "angle1", u"Угол 1: GPRS", kGprs, 0, kGprsBoxes[0]},
    {K::kTilt, "tiltLimits/angle2/lower", nullptr, u"Угол 2: нижний предел", kTiltAt + 2 * kNumber, 0, IDC_TILT2_LOWER},
    {K::kTilt, "tiltLimits/angle2/upper", nullptr, u"Угол 2: верхний предел", kTiltAt + 3 * kNumber, 0, IDC_TILT2_UPPER},
    {K::kFlag, kSirenList, "angle2", u"Угол 2: сирена", kSiren, 1, kSirenBoxes[1]},
    {K::kFlag, kGprsList, "angle2", u"Угол 2: GPRS", kGprs, 1, kGprsBoxes[1]},
    {K::kTilt, "tiltLimits/angle3/lower", nullptr, u"Угол 3: нижний предел", kTiltAt + 4 * kNumber, 0, IDC_TILT3_LOWER},
    {K::kTilt, "tiltLimits/angle3/upper", nullptr, u"Угол 3: верхний предел", kTiltAt + 5 * kNumber, 0, IDC_TILT3_UPPER},
    {K::kFlag, kSirenList, "angle3", u"Угол 3: сирена", kSiren, 2, kSirenBoxes[2]},
    {K::kFlag, kGprsList, "angle3", u"Угол 3: GPRS", kGprs, 2, kGprsBoxes[2]},

    {K::kTemperature, "temperatureLimitsCelsius/temperature1/lower", nullptr, u"Температура 1: нижний предел",
     kTempAt + 0 * kNumber, 0, IDC_TEMP1_LOWER},
    {K::kTemperature, "temperatureLimitsCelsius/temperature1/upper", nullptr, u"Температура 1: верхний предел",
     kTempAt + 1 * kNumber, 0, IDC_TEMP1_UPPER},
    {K::kFlag, kSirenList, "temperature1", u"Температура 1: сирена", kSiren, 3, kSirenBoxes[3]},
    {K::kFlag, kGprsList, "temperature1", u"Температура 1: GPRS", kGprs, 3, kGprsBoxes[3]},
    {K::kTemperature, "temperatureLimitsCelsius/temperature2/lower", nullptr, u"Температура 2: нижний предел",
     kTempAt + 2 * kNumber, 0, IDC_TEMP2_LOWER},
    {K::kTemperature, "temperatureLimitsCelsius/temperature2/upper", nullptr, u"Температура 2: верхний предел",
     kTempAt + 3 * kNumber, 0, IDC_TEMP2_UPPER},
    {K::kFlag, kSirenList, "temperature2", u"Температура 2: сирена", kSiren, 4, kSirenBoxes[4]},
    {K::kFlag, kGprsList, "temperature2", u"Температура 2: GPRS", kGprs, 4, kGprsBoxes[4]},

    {K::kLight, "lightLimitPercent", nullptr, u"Свет: порог", kLightAt, 0, IDC_LIGHT},
    {K::kFlag, kGprsList, "light", u"Свет: GPRS", kGprs, 9, kGprsBoxes[9]},

    {K::kFlag, kPolarityList, "sensor1", u"Датчик 1: полярность", kPolarity, 0, kPolarityBoxes[0]},
    {K::kFlag, kSirenList, "sensor1", u"Датчик 1: сирена", kSiren, 5, kSirenBoxes[5]},
    {K::kFlag, kGprsList, "sensor1", u"Датчик 1: GPRS", kGprs, 5, kGprsBoxes[5]},
    {K::kFlag, kPolarityList, "sensor2", u"Датчик 2: полярность", kPolarity, 1, kPolarityBoxes[1]},
    {K::kFlag, kSirenList, "sensor2", u"Датчик 2: сирена", kSiren, 6, kSirenBoxes[6]},
    {K::kFlag, kGprsList, "sensor2", u"Датчик 2: GPRS", kGprs, 6, kGprsBoxes[6]},
    {K::kFlag, kPolarityList, "sensor3", u"Датчик 3: полярность", kPolarity, 2, kPolarityBoxes[2]},
    {K::kFlag, kSirenList, "sensor3", u"Датчик 3: сирена", kSiren, 7, kSirenBoxes[7]},
    {K::kFlag, kGprsList, "sensor3", u"Датчик 3: GPRS", kGprs, 7, kGprsBoxes[7]},
};

// Pairs an SMS slot's key with the occasion words shown for it.
struct T_SMSNAME
{
    const char* key;
    const char16_t* occasion;
};
// Indexed by slot, so this order decides which key and occasion each text gets.
constexpr T_SMSNAME kSmsNames[kSmsTextCount] = {
    {"linkCheck", u"Проверка канала связи"},     {"supplyVoltage", u"Напряжение питания"},
    {"lightSensor", u"Датчик освещенности"},     {"temperatureSensor1", u"Датчик температуры 1"},
    {"temperatureSensor2", u"Датчик температуры 2"}, {"sensor1", u"Датчик 1 (отключение)"},
    {"sensor2", u"Датчик 2"},                   {"sensor3", u"Датчик 3"},
    {"tilt", u"Угол наклона"},                  {"disarmed", u"Снят с охраны"},
    {"armed", u"Поставлен на охрану"},
};

// Byte pointer at an offset of a settings block; the offsets come from the table and stay inside
// its 256 bytes.
const std::uint8_t* At(const T_SETTINGS& s, std::size_t offset)
{
    return reinterpret_cast<const std::uint8_t*>(&s) + offset;
}

std::uint8_t* At(T_SETTINGS& s, std::size_t offset)
{
    return reinterpret_cast<std::uint8_t*>(&s) + offset;
}

// Bytes a non-flag field spans: 4 for the address (two numbers), 12 for a phone, 2 for any other
// number.
std::size_t FieldSize(const T_SETTINGFIELD& field)
{
    switch (field.kind) {
    case K::kAddress:
        return sizeof(T_SETTINGS::serverIp);
    case K::kPhone:
        return kPhoneSize;
    default:
        return kNumber;
    }
}

} // namespace

// The same table, in the same order, that DescribeSettings walks.
std::span<const T_SETTINGFIELD> SettingFields()
{
    return kFields;
}

QString FieldWords(const T_SETTINGFIELD& field, const T_SETTINGS& settings)
{
    switch (field.kind) {
    case K::kAddress: {
        // The address is kept as two numbers, high half first: 0xC0A8 then 0x0001 read as
        // 192.168.0.1.
        const std::uint32_t a = std::uint32_t{NumberAt(settings, field.offset)} << 16 | NumberAt(settings, field.offset + kNumber);
        return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg(a >> 16 & 0xFF).arg(a >> 8 & 0xFF).arg(a & 0xFF);
    }
    case K::kPort:
    case K::kTilt:
        return QString::number(NumberAt(settings, field.offset));
    case K::kPhone: {
        std::uint8_t phone[kPhoneSize];
        std::memcpy(phone, At(settings, field.offset), kPhoneSize);
        return PhoneText(phone);
    }
    case K::kTemperature:
        return TemperatureText(NumberAt(settings, field.offset));
    case K::kLight:
        // The raw value as a percentage of kLightMax, with two decimals.
        return QString::asprintf("%.2f", NumberAt(settings, field.offset) * 100.0 / kLightMax) + QStringLiteral(" %");
    case K::kFlag:
        // Only the field's bit counts; the other bits of the mask are ignored.
        return (NumberAt(settings, field.offset) >> field.bit) & 1 ? QStringLiteral("да") : QStringLiteral("нет");
    }
    // An empty string for a kind the switch does not list.
    return {};
}

bool SameField(const T_SETTINGFIELD& field, const T_SETTINGS& a, const T_SETTINGS& b)
{
    // Flags compare one bit: masks 0x0005 and 0x0001 differ in bit 2 only, so bit 2 differs and
    // bit 0 is the same.
    if (field.kind == K::kFlag)
        return ((NumberAt(a, field.offset) ^ NumberAt(b, field.offset)) >> field.bit & 1) == 0;
    // Other kinds compare all FieldSize bytes exactly.
    return std::memcmp(At(a, field.offset), At(b, field.offset), FieldSize(field)) == 0;
}

// Copies one setting and nothing else: a flag sets or clears only its bit, leaving the other bits
// of the target's mask as they were. For example, bit 3 from 0x0008 into 0x0001 gives 0x0009, and
// from 0x0000 into 0x0009 gives 0x0001.
void CopyField(const T_SETTINGFIELD& field, const T_SETTINGS& from, T_SETTINGS& to)
{
    if (field.kind != K::kFlag) {
        std::memcpy(At(to, field.offset), At(from, field.offset), FieldSize(field));
        return;
    }
    const auto flag = static_cast<std::uint16_t>(1u << field.bit);
    const std::uint16_t value = (NumberAt(from, field.offset) & flag) ? (NumberAt(to, field.offset) | flag)
                                                                    : (NumberAt(to, field.offset) & ~flag);
    SetNumberAt(to, field.offset, value);
}

// One line per table entry, in window order, each with its name, its words and its control.
std::vector<T_SETTINGLINE> DescribeSettings(const T_SETTINGS& settings)
{
    std::vector<T_SETTINGLINE> lines;
    for (const T_SETTINGFIELD& field : kFields)
        lines.push_back({QString::fromUtf16(field.name), FieldWords(field, settings), field.control});
    return lines;
}

// slot must lie in 0 .. kSmsTextCount - 1; it indexes the table unchecked.
QString SmsOccasion(int slot)
{
    return QString::fromUtf16(kSmsNames[slot].occasion);
}

// The key the text of slot is stored under; the same bounds as SmsOccasion hold.
const char* SmsKey(int slot)
{
    return kSmsNames[slot].key;
}

// An empty text shows as a marker and any other inside guillemets, so a text of spaces still
// shows.
QString SmsWords(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("(пусто)") : QStringLiteral("«%1»").arg(text);
}

// FormatSerial takes a whole image, so the settings are copied into one whose status stays zero;
// section from index 1 keeps everything after the first line break.
QString SerialWords(const T_SETTINGS& settings)
{
    CRegisterImage image;
    image.settings = settings;
    // FormatSerial's second line.
    return FormatSerial(image).section(u'\n', 1);
}
