// Profile files: written and read back, compared with a controller, and bad
// files refused with a message naming the field.
#include "tool/device/control_ids.h"
#include "tool/device/device_texts.h"
#include "tool/device/profile.h"
#include "tool/device/profile_comparison.h"
#include "tool/device/sms_pdu.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Copies exactly 12 bytes, so the text must have at least 12 characters; both sample numbers are
// 12 characters long, so the field ends without a terminating NUL.
void SetPhone(std::uint8_t (&phone)[12], const char* text)
{
    std::memcpy(phone, text, sizeof phone);
}

// A controller's settings with every field away from its default.
T_SETTINGS Sample()
{
    // Zero-initialised first, then overwritten byte by byte, so that every byte has a known value
    // before the individual fields are set.
    T_SETTINGS s{};
    // Filling the block with 0x5A lets the round-trip test tell the bytes ApplyTo copies from the
    // profile apart from those it leaves with the target, whose bytes start at zero.
    std::memset(&s, 0x5A, sizeof s);   // bytes no profile field covers
    // The address is held as two 16-bit words, high word first: 0xC0A8 gives 192.168 and word 1
    // gives the last two parts, so 0x0114 in the comparison test reads as 1.20.
    s.serverIp[0].Set(0xC0A8);   // 192.168.1.10
    s.serverIp[1].Set(0x010A);
    s.serverPort.Set(5000);
    // Pairs of lower and upper limits for angles 1 to 3: index 3 is angle 2's upper limit, as the
    // comparison test shows. Angle 1 takes both ends of the 1800 to 3100 range that the bad-file
    // test enforces.
    const std::uint16_t tilts[] = {1800, 3100, 1900, 2500, 2000, 2999};
    for (int i = 0; i < 6; ++i)
        s.tiltLimit[i].Set(tilts[i]);
    // All four samples fit raw = (degrees + 55) × 8; raw 361 therefore shows as -9.9 °C in the
    // comparison test.
    const std::uint16_t temperatures[] = {360, 760, 0, 1440};   // -10, 40, -55, 125 degrees
    for (int i = 0; i < 4; ++i)
        s.temperatureLimit[i].Set(temperatures[i]);
    // Shown as 30.13 % in the file: 1234 / 4096 × 100 ≈ 30.127. Likewise 2048 gives the 50.00 % of
    // the comparison test.
    s.lightLimit.Set(1234);
    // Bits 0 and 2 are set. Bit 1 is sensor 2, so the comparison test flips it and gets one
    // polarity difference.
    s.polarityMask.Set(0b101);
    // Bits 0, 1, 4 and 7 are set, and the file reads them back as four names. Bit 4 is temperature
    // 2, so flipping it clears the siren for that sensor on the controller.
    s.sirenMask.Set(0b1001'0011);
    // Five bits are set, giving five names in the file. Bit 8 is left clear, so flipping it in the
    // comparison test turns power control on for the controller only.
    s.gprsMask.Set(0b10'1100'0110);
    SetPhone(s.smsPhone, "+79101234567");
    SetPhone(s.serverPhone, "+79169876543");
    // The file writes the prefix bytes in reverse order, followed by the two serial words in hex:
    // 02, 01, 0001, E240 become 01.02-0001-E240.
    s.serialPrefix[0] = 0x02;
    s.serialPrefix[1] = 0x01;
    s.serialNumber[0].Set(0x0001);
    s.serialNumber[1].Set(0xE240);
    // Byte b of slot n is n × 8 + b, so every key differs. Slot 15 holds 0x78 to 0x7F and is shown
    // as 797A - 7B7C - 7D7E - 7F - 78: bytes 1 to 7 first, byte 0 last. Slot 0 starts with 0x00,
    // which the serial-and-keys test checks.
    for (int slot = 0; slot < 16; ++slot)
        for (int b = 0; b < 8; ++b)
            s.keys[slot].k[b] = static_cast<std::uint8_t>(slot * 8 + b);
    return s;
}

T_SMSTEXTS SampleTexts()
{
    T_SMSTEXTS texts;
    // Each text carries its own number, so a text moved to the wrong slot would break equality.
    // Text 0 is the one the file calls linkCheck.
    for (int n = 0; n < kSmsTextCount; ++n)
        texts[n] = QStringLiteral("Банкомат 17: событие %1").arg(n);
    // An empty text and a text of the maximum length bound both ends of what must survive the
    // round trip.
    texts[3] = QString();
    texts[10] = QString(kSmsMaxLength, u'Ж');
    return texts;
}

// A fixed date and time keeps every write of the sample identical, which the write-again check of
// the round-trip test relies on.
const QDateTime kDate = QDateTime::fromString(QStringLiteral("2026-12-13T10:15:00+03:00"), Qt::ISODate);

QByteArray SampleJson(bool withIdentity = true)
{
    // One flag drives both the serial number and the keys, so SampleJson(false) leaves out both
    // together.
    return CProfile::Of(Sample(), SampleTexts(), withIdentity, withIdentity, kDate, QStringLiteral("1.0.0")).ToJson();
}

bool SameSettings(const T_SETTINGS& a, const T_SETTINGS& b)
{
    // Compares raw bytes, so reserved bytes and key counters count as much as named fields.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ProfileTest, RoundTripKeepsEverySettingTextKeyAndSerial)
{
    const T_SETTINGS original = Sample();
    QString error;
    // The sample written with identity, texts and date, then parsed back; on failure the message
    // is printed next to the assertion.
    const std::optional<CProfile> read = CProfile::FromJson(SampleJson(), &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_TRUE(read->hasSerial);
    EXPECT_TRUE(read->hasKeys);
    ASSERT_TRUE(read->smsTexts);
    EXPECT_EQ(*read->smsTexts, SampleTexts());
    EXPECT_EQ(read->date, kDate);
    EXPECT_EQ(read->toolVersion, QStringLiteral("1.0.0"));

    // Applied over another controller's block, only the reserved bytes and
    // key counters of that block stay: everything else is the original's.
    T_SETTINGS target{};
    // Both flags are true, so the serial number and keys are taken from the profile, which holds
    // them.
    read->ApplyTo(target, true, true);
    // Starting from the original and copying in only the target's untouched areas states exactly
    // which bytes ApplyTo must leave alone.
    T_SETTINGS expected = original;
    std::memcpy(expected.reserved58, target.reserved58, sizeof target.reserved58);
    std::memcpy(expected.reserved98, target.reserved98, sizeof target.reserved98);
    std::memcpy(expected.keyCounter, target.keyCounter, sizeof target.keyCounter);
    // Mask bits no sensor stands for are the target's own.
    expected.polarityMask.Set(original.polarityMask.Get() & 0x7);
    expected.sirenMask.Set(original.sirenMask.Get() & 0xFF);
    expected.gprsMask.Set(original.gprsMask.Get() & 0x3FF);
    EXPECT_TRUE(SameSettings(target, expected));
    // No difference is reported between the source controller and its own profile.
    EXPECT_TRUE(CompareWithProfile(original, SampleTexts(), *read).empty());

    // Written again, the file is the same.
    EXPECT_EQ(read->ToJson(), SampleJson());
}

TEST(ProfileTest, FileReadsInUnitsAndNamedSensors)
{
    const QJsonObject root = QJsonDocument::fromJson(SampleJson()).object();
    const QJsonObject settings = root.value(QStringLiteral("settings")).toObject();
    // The version is at the top level, next to settings, origin, keys and smsTexts.
    EXPECT_EQ(root.value(QStringLiteral("formatVersion")).toInt(), 1);
    EXPECT_EQ(settings.value(QStringLiteral("serverAddress")).toString(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(settings.value(QStringLiteral("serverPort")).toInt(), 5000);
    // The phone is stored as 12 raw characters but written in grouped, readable form.
    EXPECT_EQ(settings.value(QStringLiteral("smsPhone")).toString(), QStringLiteral("+7(910)123-45-67"));
    const QJsonObject temperature1 =
        settings.value(QStringLiteral("temperatureLimitsCelsius")).toObject().value(QStringLiteral("temperature1")).toObject();
    // Raw 360 becomes -10 degrees; the file keeps temperatures in degrees, not raw counts.
    EXPECT_EQ(temperature1.value(QStringLiteral("lower")).toDouble(), -10.0);
    EXPECT_EQ(temperature1.value(QStringLiteral("upper")).toDouble(), 40.0);
    EXPECT_EQ(settings.value(QStringLiteral("lightLimitPercent")).toDouble(), 30.13);
    EXPECT_EQ(settings.value(QStringLiteral("sirenSensors")).toVariant().toStringList(),
              (QStringList{QStringLiteral("angle1"), QStringLiteral("angle2"), QStringLiteral("temperature2"),
                           QStringLiteral("sensor3")}));
    EXPECT_EQ(settings.value(QStringLiteral("gprsSensors")).toVariant().toStringList(),
              (QStringList{QStringLiteral("angle2"), QStringLiteral("angle3"), QStringLiteral("light"),
                           QStringLiteral("sensor2"), QStringLiteral("sensor3")}));
    // The serial number sits under origin, not settings.
    EXPECT_EQ(root.value(QStringLiteral("origin")).toObject().value(QStringLiteral("serialNumber")).toString(),
              QStringLiteral("01.02-0001-E240"));
    EXPECT_EQ(root.value(QStringLiteral("smsTexts")).toObject().value(QStringLiteral("linkCheck")).toString(),
              QStringLiteral("Банкомат 17: событие 0"));
}

TEST(ProfileTest, SerialNumberAndKeysOnlyWhenAskedFor)
{
    // With identity left out, neither name appears anywhere in the text, not even as an empty
    // value.
    const QByteArray json = SampleJson(false);
    EXPECT_FALSE(json.contains("serialNumber"));
    EXPECT_FALSE(json.contains("keys"));
    QString error;
    const std::optional<CProfile> read = CProfile::FromJson(json, &error);
    ASSERT_TRUE(read) << error.toStdString();

    // Another controller keeps its own serial number and keys, even when
    // the caller asks for the profile's.
    T_SETTINGS other{};
    // All key bytes of the other controller are 0xFF, unlike the sample's key slot 0 byte 0, which
    // is 0x00.
    std::memset(other.keys, 0xFF, sizeof other.keys);
    other.serialNumber[1].Set(0x7777);
    // Asking for serial and keys has no effect when the profile holds neither.
    read->ApplyTo(other, true, true);
    EXPECT_EQ(other.serialNumber[1].Get(), 0x7777);
    EXPECT_EQ(other.keys[0].k[0], 0xFF);

    // A profile that holds them gives them only when asked.
    const std::optional<CProfile> full = CProfile::FromJson(SampleJson(true), &error);
    ASSERT_TRUE(full);
    // False flags keep the target's serial and keys even though this profile carries them.
    full->ApplyTo(other, false, false);
    EXPECT_EQ(other.serialNumber[1].Get(), 0x7777);
    EXPECT_EQ(other.keys[0].k[0], 0xFF);
    // Now both come from the profile: serial word 1 becomes 0xE240 and key byte 0 becomes 0x00.
    full->ApplyTo(other, true, true);
    EXPECT_EQ(other.serialNumber[1].Get(), 0xE240);
    EXPECT_EQ(other.keys[0].k[0], 0x00);
}

// One single-field change to a controller and the one difference row CompareWithProfile must
// report for it.
struct T_CHANGE
{
    const char* what;
    std::function<void(T_SETTINGS&, T_SMSTEXTS&)> change;
    QString name;
    QString controllerValue;
    QString profileValue;
    // Identifier of the window control the difference belongs to, so the window can point at it.
    int control;
};

TEST(ProfileTest, ComparisonNamesEachChangedFieldWithBothValuesInWords)
{
    // Each change alters one field of the sample controller, or one text, so it differs from the
    // sample profile only there. Controller values come first, then the profile's values, in the
    // same readable units the window shows. Examples: a changed bit shows as да or нет, a text is
    // quoted, and key slot 15 set to 0xFF shows every group as F.
    const T_CHANGE changes[] = {
        {"address", [](T_SETTINGS& s, T_SMSTEXTS&) { s.serverIp[1].Set(0x0114); }, QStringLiteral("Адрес сервера"),
         QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.10"), IDC_SERVER_IP},
        {"port", [](T_SETTINGS& s, T_SMSTEXTS&) { s.serverPort.Set(49275); }, QStringLiteral("Порт сервера"),
         QStringLiteral("49275"), QStringLiteral("5000"), IDC_SERVER_PORT},
        {"phone", [](T_SETTINGS& s, T_SMSTEXTS&) { SetPhone(s.serverPhone, "+79160000000"); },
         QStringLiteral("Телефон сервера"), QStringLiteral("+7(916)000-00-00"), QStringLiteral("+7(916)987-65-43"),
         IDC_SERVER_PHONE},
        {"tilt", [](T_SETTINGS& s, T_SMSTEXTS&) { s.tiltLimit[3].Set(2600); }, QStringLiteral("Угол 2: верхний предел"),
         QStringLiteral("2600"), QStringLiteral("2500"), IDC_TILT2_UPPER},
        {"temperature", [](T_SETTINGS& s, T_SMSTEXTS&) { s.temperatureLimit[0].Set(361); },
         QStringLiteral("Температура 1: нижний предел"), QStringLiteral("-9.9 °C"), QStringLiteral("-10.0 °C"),
         IDC_TEMP1_LOWER},
        {"light", [](T_SETTINGS& s, T_SMSTEXTS&) { s.lightLimit.Set(2048); }, QStringLiteral("Свет: порог"),
         QStringLiteral("50.00 %"), QStringLiteral("30.13 %"), IDC_LIGHT},
        {"siren", [](T_SETTINGS& s, T_SMSTEXTS&) { s.sirenMask.Set(s.sirenMask.Get() ^ (1 << 4)); },
         QStringLiteral("Температура 2: сирена"), QStringLiteral("нет"), QStringLiteral("да"), kSirenBoxes[4]},
        {"power", [](T_SETTINGS& s, T_SMSTEXTS&) { s.gprsMask.Set(s.gprsMask.Get() ^ (1 << 8)); },
         QStringLiteral("Контроль питания"), QStringLiteral("да"), QStringLiteral("нет"), IDC_POWER},
        {"polarity", [](T_SETTINGS& s, T_SMSTEXTS&) { s.polarityMask.Set(s.polarityMask.Get() ^ 2); },
         QStringLiteral("Датчик 2: полярность"), QStringLiteral("да"), QStringLiteral("нет"), kPolarityBoxes[1]},
        {"serial", [](T_SETTINGS& s, T_SMSTEXTS&) { s.serialNumber[1].Set(0x0042); }, QStringLiteral("Серийный номер"),
         QStringLiteral("01.02-0001-0042"), QStringLiteral("01.02-0001-E240"), IDC_STATUS},
        {"key", [](T_SETTINGS& s, T_SMSTEXTS&) { std::memset(&s.keys[15], 0xFF, sizeof(T_KEY)); },
         QStringLiteral("Ключ 16"), QStringLiteral("FFFF - FFFF - FFFF - FF - FF"),
         QStringLiteral("797A - 7B7C - 7D7E - 7F - 78"), IDC_KEY16},
        {"sms", [](T_SETTINGS&, T_SMSTEXTS& t) { t[9] = QStringLiteral("Снят"); },
         QStringLiteral("SMS: Снят с охраны"), QStringLiteral("«Снят»"), QStringLiteral("«Банкомат 17: событие 9»"),
         IDC_SEND_SMS},
    };
    QString error;
    // Read once and shared by all cases: the profile holds identity and texts, so serial, keys and
    // texts are all compared.
    const std::optional<CProfile> profile = CProfile::FromJson(SampleJson(), &error);
    ASSERT_TRUE(profile);
    for (const T_CHANGE& c : changes) {
        SCOPED_TRACE(c.what);
        // A fresh sample for each case, so changes from earlier cases never carry over.
        T_SETTINGS controller = Sample();
        T_SMSTEXTS texts = SampleTexts();
        c.change(controller, texts);
        const std::vector<T_PROFILEDIFF> diffs = CompareWithProfile(controller, texts, *profile);
        // Exactly one row, proving that no other field is reported by mistake.
        ASSERT_EQ(diffs.size(), 1u);
        EXPECT_EQ(diffs[0].name, c.name);
        EXPECT_EQ(diffs[0].controllerValue, c.controllerValue);
        EXPECT_EQ(diffs[0].profileValue, c.profileValue);
        EXPECT_EQ(diffs[0].control, c.control);
    }

    // Several at once come in the window's order; the serial number and the
    // keys of a profile without them are not compared, nor texts not read.
    T_SETTINGS controller = Sample();
    controller.lightLimit.Set(0);
    controller.serverPort.Set(1);
    controller.serialNumber[0].Set(0x0999);
    // A profile without serial and keys, so the changed serial word above yields no row.
    const std::optional<CProfile> anonymous = CProfile::FromJson(SampleJson(false), &error);
    ASSERT_TRUE(anonymous);
    // nullopt for the texts means no text is compared, even though the profile holds texts.
    const std::vector<T_PROFILEDIFF> diffs = CompareWithProfile(controller, std::nullopt, *anonymous);
    ASSERT_EQ(diffs.size(), 2u);
    EXPECT_EQ(diffs[0].name, QStringLiteral("Порт сервера"));
    EXPECT_EQ(diffs[1].name, QStringLiteral("Свет: порог"));
}

// The sample file with one value replaced: path as levels, new JSON text.
QByteArray Edited(const QStringList& levels, const QJsonValue& value)
{
    QJsonObject root = QJsonDocument::fromJson(SampleJson()).object();
    std::function<void(QJsonObject&, qsizetype)> put = [&](QJsonObject& object, qsizetype level) {
        if (level + 1 == levels.size()) {
            // QJsonValue::Undefined as the new value means remove the field, which the
            // missing-field cases use.
            if (value.isUndefined())
                object.remove(levels[level]);
            else
                object.insert(levels[level], value);
            return;
        }
        // A level that is absent or not an object becomes an empty object, so the path is created.
        QJsonObject inner = object.value(levels[level]).toObject();
        put(inner, level + 1);
        object.insert(levels[level], inner);
    };
    put(root, 0);
    return QJsonDocument(root).toJson();
}

struct T_BADFILE
{
    const char* what;
    QByteArray bytes;
    // Matched with contains, so the full message may say more than this part.
    QString expected;   // part of the message: the field it names
};

TEST(ProfileTest, BadFilesAreRefusedNamingTheField)
{
    const QByteArray good = SampleJson();
    const QString s = QStringLiteral("settings");
    // Each case breaks one thing in an otherwise valid file. Some worked cases: 2099 - 2000 = 99
    // is below the required gap of 100; "ура" starts at column 3 after two spaces; the binary
    // bytes are given with length 5 so the leading NUL is kept; light is a valid GPRS sensor but
    // not a siren one. Positions count from 1: the NUL inserted at index 2 is reported at position
    // 3, and the Ctrl-Z after the six letters of "Наклон" at position 7. The huge case adds
    // kMaxFileSize spaces, so it exceeds the limit whatever the size of the sample.
    const T_BADFILE files[] = {
        {"empty", QByteArray(), QStringLiteral("ошибка разбора")},
        {"truncated", good.left(good.size() / 2), QStringLiteral("ошибка разбора в строке")},
        {"a stray word on line 3", QByteArray("{\n  \"formatVersion\": 1,\n  ура\n}"),
         QStringLiteral("ошибка разбора в строке 3, столбце 3")},
        {"binary", QByteArray("\x00\xFF\xFE{\"", 5), QStringLiteral("ошибка разбора")},
        {"array", QByteArray("[1, 2]"), QStringLiteral("не является профилем")},
        {"no version", Edited({QStringLiteral("formatVersion")}, QJsonValue::Undefined),
         QStringLiteral("«formatVersion»: нет в файле")},
        {"unknown version", Edited({QStringLiteral("formatVersion")}, 2),
         QStringLiteral("«formatVersion»: версия формата 2 не поддерживается")},
        {"version a hair above 1", Edited({QStringLiteral("formatVersion")}, 1.0000001),
         QStringLiteral("«formatVersion»: версия формата — целое число, в файле дробное 1.0000001")},
        {"version as text", Edited({QStringLiteral("formatVersion")}, QStringLiteral("1")),
         QStringLiteral("«formatVersion»: ожидается число")},
        {"port as text", Edited({s, QStringLiteral("serverPort")}, QStringLiteral("5000")),
         QStringLiteral("«settings.serverPort»: ожидается число")},
        {"port out of range", Edited({s, QStringLiteral("serverPort")}, 70000),
         QStringLiteral("«settings.serverPort»: ожидается целое число от 1 до 65535, в файле 70000")},
        {"port 0", Edited({s, QStringLiteral("serverPort")}, 0),
         QStringLiteral("«settings.serverPort»: ожидается целое число от 1 до 65535, в файле 0")},
        {"port fraction", Edited({s, QStringLiteral("serverPort")}, 50.5),
         QStringLiteral("«settings.serverPort»: ожидается целое число от 1 до 65535, в файле дробное 50.5")},
        {"address 0.0.0.0", Edited({s, QStringLiteral("serverAddress")}, QStringLiteral("0.0.0.0")),
         QStringLiteral("«settings.serverAddress»: адрес 0.0.0.0 не может быть адресом сервера")},
        {"address multicast", Edited({s, QStringLiteral("serverAddress")}, QStringLiteral("224.0.0.1")),
         QStringLiteral("«settings.serverAddress»: адрес 224.0.0.1 не может быть адресом сервера")},
        {"address", Edited({s, QStringLiteral("serverAddress")}, QStringLiteral("192.168.1.300")),
         QStringLiteral("«settings.serverAddress»")},
        {"address as number", Edited({s, QStringLiteral("serverAddress")}, 3232235786.0),
         QStringLiteral("«settings.serverAddress»: ожидается текст")},
        {"phone", Edited({s, QStringLiteral("smsPhone")}, QStringLiteral("+7(910)123-45")),
         QStringLiteral("«settings.smsPhone»")},
        {"tilt low", Edited({s, QStringLiteral("tiltLimits"), QStringLiteral("angle2"), QStringLiteral("lower")}, 1799),
         QStringLiteral("«settings.tiltLimits.angle2.lower»: ожидается целое число от 1800 до 3100")},
        {"tilt fraction", Edited({s, QStringLiteral("tiltLimits"), QStringLiteral("angle2"), QStringLiteral("upper")}, 2950.5),
         QStringLiteral("«settings.tiltLimits.angle2.upper»: ожидается целое число от 1800 до 3100, в файле дробное 2950.5")},
        {"tilt lower above upper",
         Edited({s, QStringLiteral("tiltLimits"), QStringLiteral("angle1")},
                QJsonObject{{QStringLiteral("lower"), 3100}, {QStringLiteral("upper"), 1800}}),
         QStringLiteral("«settings.tiltLimits.angle1»: нижний предел 3100 должен быть ниже верхнего 1800 не менее чем на 100")},
        {"tilt limits closer than the sliders allow",
         Edited({s, QStringLiteral("tiltLimits"), QStringLiteral("angle3")},
                QJsonObject{{QStringLiteral("lower"), 2000}, {QStringLiteral("upper"), 2099}}),
         QStringLiteral("«settings.tiltLimits.angle3»: нижний предел 2000 должен быть ниже верхнего 2099")},
        {"temperature lower above upper",
         Edited({s, QStringLiteral("temperatureLimitsCelsius"), QStringLiteral("temperature2")},
                QJsonObject{{QStringLiteral("lower"), 120}, {QStringLiteral("upper"), -50}}),
         QStringLiteral("«settings.temperatureLimitsCelsius.temperature2»: нижний предел 120.0 °C должен быть ниже "
                        "верхнего -50.0 °C не менее чем на 25 °C")},
        {"tilt group missing", Edited({s, QStringLiteral("tiltLimits"), QStringLiteral("angle3")}, QJsonValue::Undefined),
         QStringLiteral("«settings.tiltLimits.angle3»: нет в файле")},
        {"tilt group wrong", Edited({s, QStringLiteral("tiltLimits"), QStringLiteral("angle1")}, 5),
         QStringLiteral("«settings.tiltLimits.angle1»: ожидается объект")},
        {"temperature high",
         Edited({s, QStringLiteral("temperatureLimitsCelsius"), QStringLiteral("temperature2"), QStringLiteral("upper")},
                125.5),
         QStringLiteral("«settings.temperatureLimitsCelsius.temperature2.upper»: ожидается температура")},
        {"temperature step",
         Edited({s, QStringLiteral("temperatureLimitsCelsius"), QStringLiteral("temperature1"), QStringLiteral("lower")},
                20.3),
         QStringLiteral("«settings.temperatureLimitsCelsius.temperature1.lower»")},
        {"light", Edited({s, QStringLiteral("lightLimitPercent")}, -1), QStringLiteral("«settings.lightLimitPercent»")},
        {"mask as number", Edited({s, QStringLiteral("sirenSensors")}, 147),
         QStringLiteral("«settings.sirenSensors»: ожидается список")},
        {"unknown sensor", Edited({s, QStringLiteral("gprsSensors")}, QJsonArray{QStringLiteral("power"), QStringLiteral("door")}),
         QStringLiteral("«settings.gprsSensors[1]»: неизвестный датчик «door»")},
        {"sensor of another list", Edited({s, QStringLiteral("sirenSensors")}, QJsonArray{QStringLiteral("light")}),
         QStringLiteral("«settings.sirenSensors[0]»: неизвестный датчик «light»")},
        {"sensor as number", Edited({s, QStringLiteral("polaritySensors")}, QJsonArray{1}),
         QStringLiteral("«settings.polaritySensors[0]»: ожидается текст")},
        {"no settings", Edited({s}, QJsonValue::Undefined), QStringLiteral("«settings»: нет в файле")},
        {"date", Edited({QStringLiteral("origin"), QStringLiteral("date")}, QStringLiteral("вчера")),
         QStringLiteral("«origin.date»")},
        {"serial", Edited({QStringLiteral("origin"), QStringLiteral("serialNumber")}, QStringLiteral("01-0001-E240")),
         QStringLiteral("«origin.serialNumber»")},
        {"keys short", Edited({QStringLiteral("keys")}, QJsonArray{QStringLiteral("FFFF - FFFF - FFFF - FF - FF")}),
         QStringLiteral("«keys»: ожидается список из 16 ключей")},
        {"sms missing", Edited({QStringLiteral("smsTexts"), QStringLiteral("armed")}, QJsonValue::Undefined),
         QStringLiteral("«smsTexts.armed»: нет в файле")},
        {"sms too long", Edited({QStringLiteral("smsTexts"), QStringLiteral("tilt")}, QString(57, u'x')),
         QStringLiteral("«smsTexts.tilt»: текст длиннее 56 знаков")},
        {"Ctrl-Z in a text", Edited({QStringLiteral("smsTexts"), QStringLiteral("tilt")}, QStringLiteral("Наклон\x1a!")),
         QStringLiteral("«smsTexts.tilt»: недопустимый знак (код 26) в позиции 7")},
        {"NUL in a text", Edited({QStringLiteral("smsTexts"), QStringLiteral("armed")}, QString(QStringLiteral("На охране")).insert(2, QChar(0))),
         QStringLiteral("«smsTexts.armed»: недопустимый знак (код 0) в позиции 3")},
        {"huge", good + QByteArray(CProfile::kMaxFileSize, ' '), QStringLiteral("слишком велик")},
    };
    for (const T_BADFILE& file : files) {
        SCOPED_TRACE(file.what);
        QString error;
        // Every bad file must be refused, with a message naming the field or the parse error.
        EXPECT_FALSE(CProfile::FromJson(file.bytes, &error));
        EXPECT_TRUE(error.contains(file.expected)) << error.toStdString();
    }
}

TEST(ProfileTest, SavedAndLoadedThroughFilesHugeOneRefusedUnread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("bank.json"));
    QString error;
    // No texts and no identity, so the saved file carries only settings, date and version.
    const CProfile profile = CProfile::Of(Sample(), std::nullopt, false, false, kDate, QStringLiteral("1.0.0"));
    ASSERT_TRUE(profile.Save(path, &error)) << error.toStdString();
    const std::optional<CProfile> loaded = CProfile::Load(path, &error);
    ASSERT_TRUE(loaded) << error.toStdString();
    // Texts that were never saved come back as absent, not as empty strings.
    EXPECT_FALSE(loaded->smsTexts);
    // Comparing without texts against a profile without identity finds no difference.
    EXPECT_TRUE(CompareWithProfile(Sample(), std::nullopt, *loaded).empty());

    // A huge file: only one byte past the limit is read.
    const QString huge = dir.filePath(QStringLiteral("huge.json"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing the empty file to 16 MiB gives a file far over the limit without writing its
        // contents.
        ASSERT_TRUE(file.resize(16LL * 1024 * 1024));
    }
    EXPECT_FALSE(CProfile::Load(huge, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("слишком велик"))) << error.toStdString();

    // A file that does not exist fails at opening and reports it in the message.
    EXPECT_FALSE(CProfile::Load(dir.filePath(QStringLiteral("missing.json")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Не удалось открыть"))) << error.toStdString();
    // The folder does not exist, so the save cannot create the file and reports a write failure.
    EXPECT_FALSE(profile.Save(dir.filePath(QStringLiteral("no/such/folder/p.json")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Не удалось записать"))) << error.toStdString();
}

} // namespace
