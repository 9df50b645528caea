/*
 * Converts controller settings to and from a JSON profile file, with optional serial number, key
 * slots and SMS texts. SettingFields drives both directions: each field's kind picks its JSON form
 * and its checks, and flag fields gather into lists of sensor names. Reading goes Load, then
 * FromJson, then Parse. Every check throws T_FAILURE naming the dotted path of the bad field, and
 * FromJson turns the throw into an error text. ApplyTo and Lines then use the parsed settings,
 * honouring hasSerial, hasKeys and smsTexts.
 */
#include "tool/device/profile.h"

#include "tool/device/control_ids.h"
#include "tool/device/device_texts.h"
#include "tool/device/sms_pdu.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

using K = ESettingKind;

constexpr char kVersionKey[] = "formatVersion";
constexpr char kOriginKey[] = "origin";
constexpr char kDateKey[] = "date";
constexpr char kToolVersionKey[] = "toolVersion";
constexpr char kSerialKey[] = "serialNumber";
constexpr char kSettingsKey[] = "settings";
constexpr char kKeysKey[] = "keys";
constexpr char kSmsKey[] = "smsTexts";

// Tilt registers hold 4096 minus the slider position, so positions 2296 and 996 give values 1800
// and 3100.
constexpr int kTiltLowest = kTiltScale - kTiltMax;    // 1800
constexpr int kTiltHighest = kTiltScale - kTiltMin;   // 3100
constexpr int kTemperatureZero = 440;                  // raw value of 0 degrees C
constexpr int kStepsPerDegree = 8;
// Register 0 is (0 - 440) / 8 = -55 °C and register 1440 is (1440 - 440) / 8 = 125 °C.
constexpr double kLowestDegrees = double(kTemperatureMin - kTemperatureZero) / kStepsPerDegree;    // -55
constexpr double kHighestDegrees = double(kTemperatureMax - kTemperatureZero) / kStepsPerDegree;   // 125
constexpr int kMaxPort = 65535;
constexpr double kPercent = 100.0;

// A number as the file wrote it, every digit that tells it apart.
QString Exact(double number)
{
    // The shortest digits that read back to the same double, so a value read as 0.1 is shown as
    // 0.1 in messages.
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

QString Key(const char* key)
{
    return QString::fromLatin1(key);
}

// A refusal naming the field by its path in the file.
struct T_FAILURE
{
    QString text;
};

[[noreturn]] void Fail(const QString& path, const QString& what)
{
    throw T_FAILURE{QStringLiteral("Поле «%1»: %2").arg(path, what)};
}

QJsonValue Required(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = object.value(key);
    // Only a missing key is refused here; a key present with null passes and is then refused by
    // the type check that follows.
    if (value.isUndefined())
        Fail(path, QStringLiteral("нет в файле."));
    return value;
}

QJsonObject ObjectAt(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        Fail(path, QStringLiteral("ожидается объект в фигурных скобках."));
    return value.toObject();
}

QString StringAt(const QJsonValue& value, const QString& path)
{
    if (!value.isString())
        Fail(path, QStringLiteral("ожидается текст в кавычках."));
    return value.toString();
}

double NumberAt(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble())
        Fail(path, QStringLiteral("ожидается число."));
    return value.toDouble();
}

int IntegerAt(const QJsonValue& value, const QString& path, int lowest, int highest)
{
    const double number = NumberAt(value, path);
    // Fractions are refused before the range check: 2000.5 fails here even when it lies inside the
    // range.
    if (number != std::floor(number))
        Fail(path, QStringLiteral("ожидается целое число от %1 до %2, в файле дробное %3.")
                       .arg(lowest)
                       .arg(highest)
                       .arg(Exact(number)));
    if (number < lowest || number > highest)
        Fail(path, QStringLiteral("ожидается целое число от %1 до %2, в файле %3.")
                       .arg(lowest)
                       .arg(highest)
                       .arg(Exact(number)));
    // The range check above keeps number within int, so the cast keeps its value.
    return static_cast<int>(number);
}

// The value at a path of levels separated by '/' under object.
QJsonValue ValueAt(const QJsonObject& object, const char* path, const QString& prefix, QString* fullPath)
{
    // With prefix "settings" and path "a/b", level "a" must be an object at "settings.a"; the
    // value comes from "settings.a.b", and that dotted path goes to fullPath for later messages.
    const QStringList levels = Key(path).split(u'/');
    QJsonObject current = object;
    QString here = prefix;
    for (qsizetype i = 0; i < levels.size(); ++i) {
        here += u'.' + levels[i];
        const QJsonValue value = Required(current, levels[i], here);
        if (i + 1 == levels.size()) {
            *fullPath = here;
            return value;
        }
        current = ObjectAt(value, here);
    }
    return {};
}

// Puts value at a path of levels separated by '/' under object.
void Put(QJsonObject& object, const QStringList& levels, qsizetype level, const QJsonValue& value)
{
    if (level + 1 == levels.size()) {
        object.insert(levels[level], value);
        return;
    }
    // value() returns a copy, so the nested object is taken out (empty if absent), filled and
    // inserted back.
    QJsonObject inner = object.value(levels[level]).toObject();
    Put(inner, levels, level + 1, value);
    object.insert(levels[level], inner);
}

QJsonValue FieldToJson(const T_SETTINGFIELD& field, const T_SETTINGS& s)
{
    switch (field.kind) {
    case K::kAddress:
    case K::kPhone:
        return FieldWords(field, s);
    case K::kPort:
    case K::kTilt:
        return NumberAt(s, field.offset);
    case K::kTemperature:
        // Raw 640 becomes (640 - 440) / 8 = 25 degrees.
        return double(NumberAt(s, field.offset) - kTemperatureZero) / kStepsPerDegree;
    case K::kLight:
        // Hundredths of a per cent tell every step of the sensor apart.
        return std::round(NumberAt(s, field.offset) * kPercent * kPercent / kLightMax) / kPercent;
    case K::kFlag:
        // Flags have no value of their own; SettingsToJson turns them into lists of sensor names.
        break;
    }
    return {};
}

std::uint32_t ParseAddress(const QString& text, const QString& path)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    std::uint32_t address = 0;
    bool ok = match.hasMatch();
    for (int n = 1; ok && n <= 4; ++n) {
        const unsigned octet = match.captured(n).toUInt();
        // An octet such as 300 matches three digits but is refused here; the partly built address
        // is dropped by the throw.
        ok = octet <= 0xFF;
        address = address << 8 | octet;
    }
    if (!ok)
        Fail(path, QStringLiteral("ожидается адрес вида 192.168.1.10, в файле «%1».").arg(text.left(40)));
    // An address a controller can open a connection to, as the window asks.
    if (const QString problem = ServerAddressProblem(address); !problem.isEmpty())
        Fail(path, problem);
    return address;
}

void ParsePhone(const QString& text, const QString& path, std::uint8_t* phone)
{
    QString digits = text;
    // Brackets, dashes and spaces are removed first, so "+7(910)000-00-00" becomes "+79100000000",
    // exactly the 12 bytes stored in phone.
    digits.remove(QRegularExpression(QStringLiteral("[()\\- ]")));
    static const QRegularExpression pattern(QStringLiteral("^\\+7[0-9]{10}$"));
    if (!pattern.match(digits).hasMatch())
        Fail(path, QStringLiteral("ожидается номер вида +7(910)000-00-00, в файле «%1».").arg(text.left(40)));
    for (qsizetype i = 0; i < digits.size(); ++i)
        phone[i] = static_cast<std::uint8_t>(digits.at(i).unicode());
}

void FieldFromJson(const T_SETTINGFIELD& field, const QJsonValue& value, const QString& path, T_SETTINGS& s)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(&s);
    switch (field.kind) {
    case K::kAddress: {
        const std::uint32_t address = ParseAddress(StringAt(value, path), path);
        SetNumberAt(s, field.offset, static_cast<std::uint16_t>(address >> 16));
        SetNumberAt(s, field.offset + sizeof(T_NUMBER16), static_cast<std::uint16_t>(address & 0xFFFF));
        return;
    }
    case K::kPhone:
        ParsePhone(StringAt(value, path), path, bytes + field.offset);
        return;
    case K::kPort:
        // Port 0 is no port a connection can go to.
        SetNumberAt(s, field.offset, static_cast<std::uint16_t>(IntegerAt(value, path, 1, kMaxPort)));
        return;
    case K::kTilt:
        // The range is the one the tilt sliders can reach (1800 to 3100), so a loaded value always
        // fits its slider.
        SetNumberAt(s, field.offset, static_cast<std::uint16_t>(IntegerAt(value, path, kTiltLowest, kTiltHighest)));
        return;
    case K::kTemperature: {
        const double degrees = NumberAt(value, path);
        const double steps = degrees * kStepsPerDegree;
        // The temperature must be a whole number of eighths: 25.5 gives 204 steps and is stored as
        // 644, while 25.1 gives 200.8 steps and is refused.
        if (degrees < kLowestDegrees || degrees > kHighestDegrees || steps != std::floor(steps))
            Fail(path, QStringLiteral("ожидается температура от -55 до 125 °C с шагом 0.125, в файле %1.").arg(Exact(degrees)));
        SetNumberAt(s, field.offset, static_cast<std::uint16_t>(steps + kTemperatureZero));
        return;
    }
    case K::kLight: {
        const double percent = NumberAt(value, path);
        if (percent < 0 || percent > kPercent)
            Fail(path, QStringLiteral("ожидается число от 0 до 100 (процентов), в файле %1.").arg(Exact(percent)));
        // Percent is rounded to the nearest register step: 50 gives 2048 and 100 gives 4096.
        SetNumberAt(s, field.offset, static_cast<std::uint16_t>(std::lround(percent * kLightMax / kPercent)));
        return;
    }
    case K::kFlag:
        return;
    }
}

// "01.02-0001-E240": prefix bytes 93 and 92, then the two halves.
void ParseSerial(const QString& text, const QString& path, T_SETTINGS& s)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-Fa-f]{2})\\.([0-9A-Fa-f]{2})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        Fail(path, QStringLiteral("ожидается серийный номер вида 01.02-0001-E240, в файле «%1».").arg(text.left(40)));
    // The first pair of the text goes to the higher prefix byte, mirroring FormatSerial:
    // "01.02-0001-E240" sets prefix[1] = 0x01, prefix[0] = 0x02 and the halves to 0x0001 and
    // 0xE240.
    s.serialPrefix[1] = static_cast<std::uint8_t>(match.captured(1).toUInt(nullptr, 16));
    s.serialPrefix[0] = static_cast<std::uint8_t>(match.captured(2).toUInt(nullptr, 16));
    s.serialNumber[0].Set(static_cast<std::uint16_t>(match.captured(3).toUInt(nullptr, 16)));
    s.serialNumber[1].Set(static_cast<std::uint16_t>(match.captured(4).toUInt(nullptr, 16)));
}

// A key as FormatKey writes it: k1 k2 - k3 k4 - k5 k6 - k7 - k0.
T_KEY ParseKey(const QString& text, const QString& path)
{
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("[\\- ]")));
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{16}$"));
    if (!pattern.match(digits).hasMatch())
        Fail(path, QStringLiteral("ожидается ключ вида FFFF - FFFF - FFFF - FF - FF, в файле «%1».").arg(text.left(40)));
    // The n-th hex pair goes to byte kOrder[n], so the last pair lands in k[0], as FormatKey
    // writes it.
    constexpr int kOrder[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    T_KEY key{};
    for (int n = 0; n < 8; ++n)
        key.k[kOrder[n]] = static_cast<std::uint8_t>(digits.mid(2 * n, 2).toUInt(nullptr, 16));
    return key;
}

// The limits of one sensor as the window's slider pair keeps them: the
// lower at least a gap below the upper.
void CheckPairs(const QString& prefix, const T_SETTINGS& s)
{
    for (int axis = 0; axis < 3; ++axis) {
        const int lower = s.tiltLimit[2 * axis].Get();
        const int upper = s.tiltLimit[2 * axis + 1].Get();
        // Even indices hold lower limits and odd ones upper limits: lower 2000 with upper 2050 is
        // refused, because 50 is less than the gap of 100.
        if (upper - lower < kTiltGap)
            Fail(QStringLiteral("%1.tiltLimits.angle%2").arg(prefix).arg(axis + 1),
                 QStringLiteral("нижний предел %1 должен быть ниже верхнего %2 не менее чем на %3 (единиц датчика).")
                     .arg(lower)
                     .arg(upper)
                     .arg(kTiltGap));
    }
    for (int sensor = 0; sensor < 2; ++sensor) {
        const int lower = s.temperatureLimit[2 * sensor].Get();
        const int upper = s.temperatureLimit[2 * sensor + 1].Get();
        if (upper - lower < kTemperatureGap)
            Fail(QStringLiteral("%1.temperatureLimitsCelsius.temperature%2").arg(prefix).arg(sensor + 1),
                 QStringLiteral("нижний предел %1 должен быть ниже верхнего %2 не менее чем на %3 °C.")
                     .arg(TemperatureText(lower), TemperatureText(upper), Exact(double(kTemperatureGap) / kStepsPerDegree)));
    }
}

// A text the controller's SMS can carry: no control characters, which end
// the PDU early (Ctrl-Z, NUL) or mean nothing on a telephone.
void CheckSmsText(const QString& text, const QString& path)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Refuses codes below 0x20, DEL and surrogates that do not form a high-low pair, such as a
        // lone low surrogate or a high surrogate at the end.
        if (c < 0x20 || c == 0x7F || (text.at(i).isSurrogate() && !(text.at(i).isHighSurrogate() && i + 1 < text.size() &&
                                                                      text.at(i + 1).isLowSurrogate())))
            Fail(path, QStringLiteral("недопустимый знак (код %1) в позиции %2 текста.").arg(int(c)).arg(i + 1));
        // Skips the low half of a valid pair so that it is not checked again on its own.
        if (text.at(i).isHighSurrogate())
            ++i;
    }
}

QJsonObject SettingsToJson(const T_SETTINGS& s)
{
    QJsonObject object;
    std::map<QString, QJsonArray> lists;
    for (const T_SETTINGFIELD& field : SettingFields()) {
        if (field.kind == K::kFlag) {
            // operator[] creates the list even when no bit is set, so every list key is written,
            // possibly as an empty array; SettingsFromJson requires each list to be present.
            QJsonArray& list = lists[Key(field.path)];
            if ((NumberAt(s, field.offset) >> field.bit) & 1)
                list.append(Key(field.sensor));
            continue;
        }
        Put(object, Key(field.path).split(u'/'), 0, FieldToJson(field, s));
    }
    // Lists go in only after every other field, sorted by key because they come from a std::map.
    for (const auto& [name, list] : lists)
        object.insert(name, list);
    return object;
}

void SettingsFromJson(const QJsonObject& object, const QString& prefix, T_SETTINGS& s)
{
    // Every list of sensor names first, each name checked against its list.
    std::map<QString, QStringList> lists;
    for (const T_SETTINGFIELD& field : SettingFields()) {
        if (field.kind != K::kFlag)
            continue;
        const QString path = prefix + u'.' + Key(field.path);
        // Several flag fields share one list; it is read once, under its first field.
        if (lists.contains(Key(field.path)))
            continue;
        const QJsonValue value = Required(object, Key(field.path), path);
        if (!value.isArray())
            Fail(path, QStringLiteral("ожидается список названий датчиков в квадратных скобках."));
        QStringList names;
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            names.append(StringAt(array[i], QStringLiteral("%1[%2]").arg(path).arg(i)));
        lists[Key(field.path)] = names;
    }
    // Every name is checked before any register changes, so an unknown sensor is reported even
    // when every other field is valid.
    for (auto& [list, names] : lists) {
        QStringList known;
        for (const T_SETTINGFIELD& field : SettingFields())
            if (field.kind == K::kFlag && Key(field.path) == list)
                known.append(Key(field.sensor));
        for (qsizetype i = 0; i < names.size(); ++i)
            if (!known.contains(names[i]))
                Fail(QStringLiteral("%1.%2[%3]").arg(prefix, list).arg(i),
                     QStringLiteral("неизвестный датчик «%1»; допустимы: %2.").arg(names[i].left(40), known.join(u", ")));
    }

    for (const T_SETTINGFIELD& field : SettingFields()) {
        if (field.kind == K::kFlag) {
            const auto flag = static_cast<std::uint16_t>(1u << field.bit);
            // Only this flag's bit is set or cleared; the word's other bits, which belong to other
            // fields, are kept. Naming a sensor twice just sets its bit again.
            const std::uint16_t mask = NumberAt(s, field.offset);
            SetNumberAt(s, field.offset,
                      lists[Key(field.path)].contains(Key(field.sensor)) ? (mask | flag) : (mask & ~flag));
            continue;
        }
        QString path;
        const QJsonValue value = ValueAt(object, field.path, prefix, &path);
        FieldFromJson(field, value, path, s);
    }
    // The pairs are checked last, once both limits of each pair have been stored.
    CheckPairs(prefix, s);
}

CProfile Parse(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Where a person finds it in an editor: line and column, counted in
        // characters.
        // The parser reports the place after the character it stumbled on:
        // back to that character's first byte.
        qsizetype offset = std::clamp<qsizetype>(parseError.offset - 1, 0, bytes.size());
        // Steps back over UTF-8 continuation bytes (10xxxxxx), so the position lands on the first
        // byte of a multi-byte character.
        while (offset > 0 && offset < bytes.size() && (static_cast<std::uint8_t>(bytes[offset]) & 0xC0) == 0x80)
            --offset;
        const QByteArray before = bytes.left(offset);
        // The line is one more than the number of newlines before the error. The column counts
        // characters, not bytes, from the line start: "  é" before the error gives column 4.
        const qsizetype lineStart = before.lastIndexOf('\n') + 1;
        throw T_FAILURE{QStringLiteral("Файл повреждён или не является профилем: ошибка разбора в строке %1, "
                                       "столбце %2.")
                            .arg(before.count('\n') + 1)
                            .arg(QString::fromUtf8(before.mid(lineStart)).size() + 1)};
    }
    if (!document.isObject())
        throw T_FAILURE{QStringLiteral("Файл не является профилем: ожидается объект в фигурных скобках.")};
    const QJsonObject root = document.object();

    const QString versionPath = Key(kVersionKey);
    const double version = NumberAt(Required(root, versionPath, versionPath), versionPath);
    if (version != std::floor(version))
        Fail(versionPath, QStringLiteral("версия формата — целое число, в файле дробное %1.").arg(Exact(version)));
    // Only the exact version this build writes is read; nothing is converted from other versions.
    if (version != CProfile::kFormatVersion)
        Fail(versionPath, QStringLiteral("версия формата %1 не поддерживается, эта программа читает версию %2.")
                              .arg(Exact(version))
                              .arg(CProfile::kFormatVersion));

    CProfile profile;
    const QString originPath = Key(kOriginKey);
    const QJsonObject origin = ObjectAt(Required(root, originPath, originPath), originPath);
    const QString datePath = originPath + u'.' + Key(kDateKey);
    const QString date = StringAt(Required(origin, Key(kDateKey), datePath), datePath);
    profile.date = QDateTime::fromString(date, Qt::ISODate);
    if (!profile.date.isValid())
        Fail(datePath, QStringLiteral("ожидается дата вида 2026-12-13T10:00:00+03:00, в файле «%1».").arg(date.left(40)));
    const QString toolPath = originPath + u'.' + Key(kToolVersionKey);
    // The tool version is kept to its first 40 characters; nothing else about it is checked.
    profile.toolVersion = StringAt(Required(origin, Key(kToolVersionKey), toolPath), toolPath).left(40);
    if (origin.contains(Key(kSerialKey))) {
        const QString path = originPath + u'.' + Key(kSerialKey);
        ParseSerial(StringAt(origin.value(Key(kSerialKey)), path), path, profile.settings);
        profile.hasSerial = true;
    }

    const QString settingsPath = Key(kSettingsKey);
    SettingsFromJson(ObjectAt(Required(root, settingsPath, settingsPath), settingsPath), settingsPath,
                     profile.settings);

    if (root.contains(Key(kKeysKey))) {
        const QString path = Key(kKeysKey);
        const QJsonValue value = root.value(path);
        // The key slots are either all present or the file is refused: exactly kKeySlots strings.
        if (!value.isArray() || value.toArray().size() != kKeySlots)
            Fail(path, QStringLiteral("ожидается список из %1 ключей в квадратных скобках.").arg(kKeySlots));
        const QJsonArray keys = value.toArray();
        for (int slot = 0; slot < kKeySlots; ++slot) {
            const QString keyPath = QStringLiteral("%1[%2]").arg(path).arg(slot);
            profile.settings.keys[slot] = ParseKey(StringAt(keys[slot], keyPath), keyPath);
        }
        profile.hasKeys = true;
    }

    if (root.contains(Key(kSmsKey))) {
        const QString path = Key(kSmsKey);
        const QJsonObject texts = ObjectAt(root.value(path), path);
        T_SMSTEXTS result;
        for (int slot = 0; slot < kSmsTextCount; ++slot) {
            const QString textPath = path + u'.' + Key(SmsKey(slot));
            result[slot] = StringAt(Required(texts, Key(SmsKey(slot)), textPath), textPath);
            // The length counts UTF-16 units, so a character outside the basic plane counts twice.
            if (result[slot].size() > kSmsMaxLength)
                Fail(textPath, QStringLiteral("текст длиннее %1 знаков (%2).").arg(kSmsMaxLength).arg(result[slot].size()));
            CheckSmsText(result[slot], textPath);
        }
        // The texts are assigned only after every slot has passed its checks.
        profile.smsTexts = result;
    }
    return profile;
}

} // namespace

CProfile CProfile::Of(const T_SETTINGS& settings, const std::optional<T_SMSTEXTS>& texts, bool withSerial,
                      bool withKeys, const QDateTime& date, const QString& toolVersion)
{
    CProfile profile;
    for (const T_SETTINGFIELD& field : SettingFields())
        CopyField(field, settings, profile.settings);
    profile.hasSerial = withSerial;
    if (withSerial) {
        std::memcpy(profile.settings.serialPrefix, settings.serialPrefix, sizeof settings.serialPrefix);
        std::memcpy(profile.settings.serialNumber, settings.serialNumber, sizeof settings.serialNumber);
    }
    profile.hasKeys = withKeys;
    if (withKeys)
        std::memcpy(profile.settings.keys, settings.keys, sizeof settings.keys);
    profile.smsTexts = texts;
    profile.date = date;
    profile.toolVersion = toolVersion;
    return profile;
}

QByteArray CProfile::ToJson() const
{
    QJsonObject root;
    // The version is written first so that a reader can refuse another format before looking at
    // any fields.
    root.insert(Key(kVersionKey), kFormatVersion);
    QJsonObject origin;
    origin.insert(Key(kDateKey), date.toString(Qt::ISODate));
    origin.insert(Key(kToolVersionKey), toolVersion);
    if (hasSerial)
        origin.insert(Key(kSerialKey), SerialWords(settings));
    root.insert(Key(kOriginKey), origin);
    root.insert(Key(kSettingsKey), SettingsToJson(settings));
    if (hasKeys) {
        QJsonArray keys;
        for (const T_KEY& key : settings.keys)
            keys.append(FormatKey(key));
        root.insert(Key(kKeysKey), keys);
    }
    if (smsTexts) {
        QJsonObject texts;
        for (int slot = 0; slot < kSmsTextCount; ++slot)
            texts.insert(Key(SmsKey(slot)), (*smsTexts)[slot]);
        root.insert(Key(kSmsKey), texts);
    }
    // The indented form lets a person edit the file; Parse reports line and column for exactly
    // that case.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<CProfile> CProfile::FromJson(const QByteArray& bytes, QString* error)
{
    // Oversized input is refused before parsing; error must point to a string whenever nullopt can
    // be returned.
    if (bytes.size() > kMaxFileSize) {
        *error = QStringLiteral("Файл слишком велик для профиля: больше %1 байт.").arg(kMaxFileSize);
        return std::nullopt;
    }
    try {
        return Parse(bytes);
    } catch (const T_FAILURE& failure) {
        *error = failure.text;
        return std::nullopt;
    }
}

bool CProfile::Save(const QString& path, QString* error) const
{
    QSaveFile file(path);
    const QByteArray bytes = ToJson();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("Не удалось записать файл «%1».").arg(path);
        return false;
    }
    return true;
}

std::optional<CProfile> CProfile::Load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Не удалось открыть файл «%1».").arg(path);
        return std::nullopt;
    }
    // One byte past the limit tells a file that is too large, whatever size
    // the file system reports.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    return FromJson(bytes, error);
}

void CProfile::ApplyTo(T_SETTINGS& target, bool withSerial, bool withKeys) const
{
    // Fields are copied unconditionally; the serial number and keys are copied only when the
    // caller asks for them and the profile holds them.
    for (const T_SETTINGFIELD& field : SettingFields())
        CopyField(field, settings, target);
    if (withSerial && hasSerial) {
        std::memcpy(target.serialPrefix, settings.serialPrefix, sizeof settings.serialPrefix);
        std::memcpy(target.serialNumber, settings.serialNumber, sizeof settings.serialNumber);
    }
    if (withKeys && hasKeys)
        std::memcpy(target.keys, settings.keys, sizeof settings.keys);
}

std::vector<T_SETTINGLINE> CProfile::Lines() const
{
    std::vector<T_SETTINGLINE> lines = DescribeSettings(settings);
    if (hasSerial)
        lines.push_back({QStringLiteral("Серийный номер"), SerialWords(settings), IDC_STATUS});
    if (hasKeys)
        for (int slot = 0; slot < kKeySlots; ++slot)
            lines.push_back({QStringLiteral("Ключ %1").arg(slot + 1), FormatKey(settings.keys[slot]), IDC_KEY1 + slot});
    if (smsTexts)
        for (int slot = 0; slot < kSmsTextCount; ++slot)
            lines.push_back({QStringLiteral("SMS: ") + SmsOccasion(slot), SmsWords((*smsTexts)[slot]), IDC_SEND_SMS});
    return lines;
}
