/*
 * Lists each place where a controller's settings, and SMS texts where both sides hold them, differ
 * from a profile. The list follows the window's order and gives both values in the same words the
 * window shows, with the control to point at.
 */
#include "tool/device/profile_comparison.h"

#include "tool/device/control_ids.h"
#include "tool/device/device_texts.h"

#include <cstring>

std::vector<T_PROFILEDIFF> CompareWithProfile(const T_SETTINGS& controller,
                                              const std::optional<T_SMSTEXTS>& controllerTexts,
                                              const CProfile& profile)
{
    std::vector<T_PROFILEDIFF> diffs;
    const T_SETTINGS& theirs = profile.settings;
    // Each flag is its own field, so two differing bits of one mask give two entries.
    for (const T_SETTINGFIELD& field : SettingFields())
        if (!SameField(field, controller, theirs))
            diffs.push_back({QString::fromUtf16(field.name), FieldWords(field, controller), FieldWords(field, theirs),
                             field.control});
    if (profile.hasSerial && SerialWords(controller) != SerialWords(theirs))
        diffs.push_back({QStringLiteral("Серийный номер"), SerialWords(controller), SerialWords(theirs), IDC_STATUS});
    // Slot n points at control IDC_KEY1 + n; the key counters are not compared.
    if (profile.hasKeys)
        for (int slot = 0; slot < int(std::size(controller.keys)); ++slot)
            if (!(controller.keys[slot] == theirs.keys[slot]))
                diffs.push_back({QStringLiteral("Ключ %1").arg(slot + 1), FormatKey(controller.keys[slot]),
                                 FormatKey(theirs.keys[slot]), IDC_KEY1 + slot});
    // When either side lacks texts, no text is listed, rather than every text counting as
    // different.
    if (profile.smsTexts && controllerTexts)
        for (int slot = 0; slot < kSmsTextCount; ++slot)
            if ((*controllerTexts)[slot] != (*profile.smsTexts)[slot])
                diffs.push_back({QStringLiteral("SMS: ") + SmsOccasion(slot), SmsWords((*controllerTexts)[slot]),
                                 SmsWords((*profile.smsTexts)[slot]), IDC_SEND_SMS});
    return diffs;
}
