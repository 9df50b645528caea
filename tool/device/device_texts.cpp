/*
 * Turns controller values into the texts the window and profiles show, and turns some texts back
 * into values: keys, serial numbers, temperatures, phone numbers and server addresses. It also
 * words port, line and Modbus failures for the user. The phone and address helpers read and write
 * the register image's settings directly, each through both 16-bit halves or all 12 bytes.
 */
#include "tool/device/device_texts.h"

#include "tool/device/register_image.h"
#include "common/format_time.h"
#include "common/serial_device.h"
#include "tool/modbus/modbus.h"

#include <cerrno>
#include <cstring>

namespace {

// Raw temperature is in eighths of a degree offset by 440: raw 640 gives (640 - 440) × 0.125 =
// 25.0 °C, and raw 0 gives -55.0 °C.
constexpr int kTemperatureZero = 440;     // raw value of 0 degrees C
constexpr double kDegreesPerStep = 0.125;
constexpr char kPhonePrefix[] = "+7";
constexpr qsizetype kPhoneDigits = 10;
constexpr char kMissingDigit = '_';

QString Hex(unsigned value, int width)
{
    // Uppercase hex padded with zeros to width: Hex(0xE240, 4) gives "E240" and Hex(0x1, 2) gives
    // "01".
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString FormatKey(const T_KEY& key)
{
    const std::uint8_t* k = key.k;
    // Byte 0 is written last, after bytes 1 to 7; ParseKey in the profile code reverses this same
    // order.
    return Hex(k[1], 2) + Hex(k[2], 2) + QStringLiteral(" - ") + Hex(k[3], 2) + Hex(k[4], 2) + QStringLiteral(" - ") + Hex(k[5], 2) +
           Hex(k[6], 2) + QStringLiteral(" - ") + Hex(k[7], 2) + QStringLiteral(" - ") + Hex(k[0], 2);
}

QString KeySlotText(int slot, const T_KEY& key)
{
    return QStringLiteral("Ключ %1: ").arg(slot + 1) + FormatKey(key);
}

QString LastKeyText(const T_KEY& key)
{
    return QStringLiteral("Ключ: ") + FormatKey(key);
}

QString FormatSerial(const CRegisterImage& image)
{
    const T_SETTINGS& s = image.settings;
    // The higher prefix byte comes first, so prefix bytes {0x02, 0x01} give "01.02".
    return QStringLiteral("Серийный номер\r\n") + Hex(s.serialPrefix[1], 2) + u'.' + Hex(s.serialPrefix[0], 2) +
           u'-' + Hex(s.serialNumber[0].Get(), 4) + u'-' + Hex(s.serialNumber[1].Get(), 4);
}

QString LineRefusedText(const QString& port, std::uint32_t baudRate, std::uint16_t dataBits, std::uint8_t parity,
                        int error)
{
    static const char16_t* const kParityNames[] = {u"нет", u"нечёт", u"чёт", u"маркер", u"пробел"};
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    // A speed the system cannot set is blamed on its own, since then the data bits and parity are
    // not the cause the user can change.
    if (!IsSettableBaudRate(baudRate))
        return QStringLiteral("Порт %1 не открыт: скорость %2 бит/с не может быть установлена (%3).\n"
                              "Выберите другую скорость кнопкой «Порт».")
            .arg(port)
            .arg(baudRate)
            .arg(reason);
    // Parity codes 0 to 4 index the names; any other code, for example 7, is shown as the number
    // "7".
    const QString parityName = parity < std::size(kParityNames) ? QString::fromUtf16(kParityNames[parity])
                                                                : QString::number(parity);
    return QStringLiteral("Порт %1 не открыт: параметры линии (%2 бит/с, %3 бит данных, чётность: %4) "
                          "не могут быть установлены (%5).\nИзмените их кнопкой «Порт».")
        .arg(port)
        .arg(baudRate)
        .arg(dataBits & 0xFF)
        .arg(parityName, reason);
}

QString ServerAddressProblem(std::uint32_t address)
{
    constexpr unsigned kThisNetwork = 0;
    constexpr unsigned kLoopback = 127;
    constexpr unsigned kFirstMulticast = 224;
    const unsigned first = address >> 24;
    if (first != kThisNetwork && first != kLoopback && first < kFirstMulticast)
        return {};
    return QStringLiteral("адрес %1.%2.%3.%4 не может быть адресом сервера: устройство не подключится к нему.")
        .arg(first)
        .arg(address >> 16 & 0xFF)
        .arg(address >> 8 & 0xFF)
        .arg(address & 0xFF);
}

T_PORTFAILURE PortFailureText(const QString& port, int error)
{
    // Only permission errors carry a report, because the installer has to fix group membership
    // outside the tool. Busy and absent devices get a status line only, and every other errno is
    // shown through strerror.
    switch (error) {
    case EACCES:
    case EPERM:
        return {QStringLiteral("Нет прав на порт %1").arg(port),
                QStringLiteral("Нет прав на порт %1 — добавьте пользователя в группу dialout:\n\n"
                               "sudo usermod -aG dialout $USER\n\n"
                               "и войдите в систему заново, чтобы права вступили в силу.")
                    .arg(port)};
    case EBUSY:
    case EAGAIN:
        return {QStringLiteral("Порт %1 занят другой программой").arg(port), {}};
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:
        return {QStringLiteral("Порт %1: устройство отключено").arg(port), {}};
    default:
        return {QStringLiteral("Порт %1 не открыт: %2").arg(port, QString::fromLocal8Bit(std::strerror(error))), {}};
    }
}

QString SerialNumberText(std::uint32_t serial)
{
    // 0x0001E240 gives "0001-E240".
    return Hex(serial >> 16, 4) + u'-' + Hex(serial & 0xFFFF, 4);
}

QString TemperatureText(int value)
{
    return QString::asprintf("%.1f", (value - kTemperatureZero) * kDegreesPerStep) + QStringLiteral(" °C");
}

QString PhoneText(const std::uint8_t (&phone)[12])
{
    QString text;
    for (int i = 0; i < 12; ++i) {
        // Punctuation goes before characters 2, 5, 8 and 10, so "+79100000000" is shown as
        // "+7(910)000-00-00".
        if (i == 2)
            text += u'(';
        else if (i == 5)
            text += u')';
        else if (i == 8 || i == 10)
            text += u'-';
        text += QLatin1Char(static_cast<char>(phone[i]));   // one Latin-1 character a byte
    }
    return text;
}

void StorePhone(std::uint8_t (&phone)[12], const QString& digits)
{
    // The country prefix is always written as "+7", whatever the edit holds.
    phone[0] = kPhonePrefix[0];
    phone[1] = kPhonePrefix[1];
    for (qsizetype i = 0; i < kPhoneDigits; ++i) {
        // Input shorter than ten characters is padded with '_', and anything past the tenth
        // character is ignored.
        char16_t c = i < digits.size() ? digits.at(i).unicode() : char16_t{kMissingDigit};
        // A character that does not fit in one byte cannot be stored, so it becomes '?'.
        if (c > 0xFF)
            c = u'?';
        phone[2 + i] = static_cast<std::uint8_t>(c);
    }
}

std::uint32_t ServerAddress(const CRegisterImage& image)
{
    return std::uint32_t{image.settings.serverIp[0].Get()} << 16 | image.settings.serverIp[1].Get();
}

void SetServerAddress(CRegisterImage& image, std::uint32_t address)
{
    image.settings.serverIp[0].Set(static_cast<std::uint16_t>(address >> 16));
    image.settings.serverIp[1].Set(static_cast<std::uint16_t>(address & 0xFFFF));
}

QString FailureReason(std::uint16_t code)
{
    switch (code) {
    case MB_ERR_TIMEOUT: return QStringLiteral("устройство не ответило");
    case MB_ERR_INVALID_RESPONSE: return QStringLiteral("ответ не на тот запрос");
    case MB_ERR_CRC: return QStringLiteral("ответ устройства искажён");
    case MB_ERR_WRITE: return QStringLiteral("ошибка передачи в порт");
    case MB_ERR_READ: return QStringLiteral("ошибка чтения из порта");
    case MB_ERR_NOT_OPEN: return QStringLiteral("порт не открыт");
    case MB_ERR_BAD_REQUEST: return QStringLiteral("неверный запрос");
    default: break;
    }
    // Codes that match none of the cases above and have the exception bit set report the device's
    // own code from the low byte.
    if (code & MB_ERR_EXCEPTION)
        return QStringLiteral("устройство отказало (код %1)").arg(code & 0xFF);
    return QStringLiteral("ошибка %1").arg(code);
}

QString StatusTime(std::int64_t time)
{
    return FormatTimeOrEmpty(time, "%H:%M:%S");
}
