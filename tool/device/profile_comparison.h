#pragma once

#include "tool/device/profile.h"

#include <optional>
#include <vector>

// One place where a controller differs from a profile: the setting, both
// values in words, and the main window's control that shows it.
struct T_PROFILEDIFF
{
    QString name;
    QString controllerValue;
    QString profileValue;
    int control = 0;
};

// Field by field, in the window's order: the settings; the serial number and
// the keys when the profile holds them; the SMS texts when the profile holds
// them and the controller's were read.
std::vector<T_PROFILEDIFF> CompareWithProfile(const T_SETTINGS& controller,
                                              const std::optional<T_SMSTEXTS>& controllerTexts,
                                              const CProfile& profile);
