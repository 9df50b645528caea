// Any bytes as a profile file: a profile is refused with a message, or it is
// taken and then written out and read back to the very same profile.
#include "tool/device/profile.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const std::optional<CProfile> profile = CProfile::FromJson(bytes, &error);
    if (!profile) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const std::optional<CProfile> again = CProfile::FromJson(profile->ToJson(), &error);
    if (!again || std::memcmp(&again->settings, &profile->settings, sizeof profile->settings) != 0 ||
        again->smsTexts != profile->smsTexts || again->hasSerial != profile->hasSerial ||
        again->hasKeys != profile->hasKeys)
        std::abort();
    return 0;
}
