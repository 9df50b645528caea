#include "tool/device/profile.h"

#include "tool/device/control_ids.h"
#include "tool/device/device_texts.h"
#include "tool/device/sms_pdu.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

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

constexpr int kKeySlots = 16;
constexpr int kTiltLowest = kTiltScale - kTiltMax;    // 1800
constexpr int kTiltHighest = kTiltScale - kTiltMin;   // 3100
constexpr int kTemperatureZero = 440;                  // raw value of 0 degrees C
constexpr int kStepsPerDegree = 8;
constexpr double kLowestDegrees = double(kTemperatureMin - kTemperatureZero) / kStepsPerDegree;    // -55
constexpr double kHighestDegrees = double(kTemperatureMax - kTemperatureZero) / kStepsPerDegree;   // 125
constexpr int kMaxPort = 65535;
constexpr double kPercent = 100.0;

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
    if (number != std::floor(number) || number < lowest || number > highest)
        Fail(path, QStringLiteral("ожидается целое число от %1 до %2, в файле %3.")
                       .arg(lowest)
                       .arg(highest)
                       .arg(value.toDouble()));
    return static_cast<int>(number);
}

// The value at a path of levels separated by '/' under object.
QJsonValue ValueAt(const QJsonObject& object, const char* path, const QString& prefix, QString* fullPath)
{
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
    QJsonObject inner = object.value(levels[level]).toObject();
    Put(inner, levels, level + 1, value);
    object.insert(levels[level], inner);
}

std::uint16_t Number(const T_SETTINGS& s, std::size_t offset)
{
    T_NUMBER16 n;
    std::memcpy(&n, reinterpret_cast<const std::uint8_t*>(&s) + offset, sizeof n);
    return n.Get();
}

void SetNumber(T_SETTINGS& s, std::size_t offset, std::uint16_t value)
{
    T_NUMBER16 n;
    n.Set(value);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&s) + offset, &n, sizeof n);
}

QJsonValue FieldToJson(const T_SETTINGFIELD& field, const T_SETTINGS& s)
{
    switch (field.kind) {
    case K::kAddress:
    case K::kPhone:
        return FieldWords(field, s);
    case K::kPort:
    case K::kTilt:
        return Number(s, field.offset);
    case K::kTemperature:
        return double(Number(s, field.offset) - kTemperatureZero) / kStepsPerDegree;
    case K::kLight:
        // Hundredths of a per cent tell every step of the sensor apart.
        return std::round(Number(s, field.offset) * kPercent * kPercent / kLightMax) / kPercent;
    case K::kFlag:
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
        ok = octet <= 0xFF;
        address = address << 8 | octet;
    }
    if (!ok)
        Fail(path, QStringLiteral("ожидается адрес вида 192.168.1.10, в файле «%1».").arg(text.left(40)));
    return address;
}

void ParsePhone(const QString& text, const QString& path, std::uint8_t* phone)
{
    QString digits = text;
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
        SetNumber(s, field.offset, static_cast<std::uint16_t>(address >> 16));
        SetNumber(s, field.offset + sizeof(T_NUMBER16), static_cast<std::uint16_t>(address & 0xFFFF));
        return;
    }
    case K::kPhone:
        ParsePhone(StringAt(value, path), path, bytes + field.offset);
        return;
    case K::kPort:
        SetNumber(s, field.offset, static_cast<std::uint16_t>(IntegerAt(value, path, 0, kMaxPort)));
        return;
    case K::kTilt:
        SetNumber(s, field.offset, static_cast<std::uint16_t>(IntegerAt(value, path, kTiltLowest, kTiltHighest)));
        return;
    case K::kTemperature: {
        const double degrees = NumberAt(value, path);
        const double steps = degrees * kStepsPerDegree;
        if (degrees < kLowestDegrees || degrees > kHighestDegrees || steps != std::floor(steps))
            Fail(path, QStringLiteral("ожидается температура от -55 до 125 °C с шагом 0.125, в файле %1.").arg(degrees));
        SetNumber(s, field.offset, static_cast<std::uint16_t>(steps + kTemperatureZero));
        return;
    }
    case K::kLight: {
        const double percent = NumberAt(value, path);
        if (percent < 0 || percent > kPercent)
            Fail(path, QStringLiteral("ожидается число от 0 до 100 (процентов), в файле %1.").arg(percent));
        SetNumber(s, field.offset, static_cast<std::uint16_t>(std::lround(percent * kLightMax / kPercent)));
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
    constexpr int kOrder[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    T_KEY key{};
    for (int n = 0; n < 8; ++n)
        key.k[kOrder[n]] = static_cast<std::uint8_t>(digits.mid(2 * n, 2).toUInt(nullptr, 16));
    return key;
}

QJsonObject SettingsToJson(const T_SETTINGS& s)
{
    QJsonObject object;
    std::map<QString, QJsonArray> lists;
    for (const T_SETTINGFIELD& field : SettingFields()) {
        if (field.kind == K::kFlag) {
            QJsonArray& list = lists[Key(field.path)];
            if ((Number(s, field.offset) >> field.bit) & 1)
                list.append(Key(field.sensor));
            continue;
        }
        Put(object, Key(field.path).split(u'/'), 0, FieldToJson(field, s));
    }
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
            const std::uint16_t mask = Number(s, field.offset);
            SetNumber(s, field.offset,
                      lists[Key(field.path)].contains(Key(field.sensor)) ? (mask | flag) : (mask & ~flag));
            continue;
        }
        QString path;
        const QJsonValue value = ValueAt(object, field.path, prefix, &path);
        FieldFromJson(field, value, path, s);
    }
}

CProfile Parse(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw T_FAILURE{QStringLiteral("Файл повреждён или не является профилем: ошибка разбора в позиции %1.")
                            .arg(parseError.offset)};
    if (!document.isObject())
        throw T_FAILURE{QStringLiteral("Файл не является профилем: ожидается объект в фигурных скобках.")};
    const QJsonObject root = document.object();

    const QString versionPath = Key(kVersionKey);
    const double version = NumberAt(Required(root, versionPath, versionPath), versionPath);
    if (version != CProfile::kFormatVersion)
        Fail(versionPath, QStringLiteral("версия формата %1 не поддерживается, эта программа читает версию %2.")
                              .arg(version)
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
            if (result[slot].size() > kSmsMaxLength)
                Fail(textPath, QStringLiteral("текст длиннее %1 знаков (%2).").arg(kSmsMaxLength).arg(result[slot].size()));
        }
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
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<CProfile> CProfile::FromJson(const QByteArray& bytes, QString* error)
{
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
