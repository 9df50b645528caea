#pragma once

#include "tool/device/register_image.h"
#include "tool/device/setting_fields.h"

#include <cstdint>

class CModbus;

// Reads of what a controller holds that leave the main window's register
// image alone: for comparing the controller with a profile and for the
// commissioning record. Each returns the Modbus result code of the first
// failed request, or 0.

// The settings block, holding registers 0 .. 127.
std::uint16_t ReadControllerSettings(CModbus& master, T_SETTINGS& settings);
// The eleven SMS texts from their slots (the SMS editor reads them this way
// too); texts is left alone when a block fails.
std::uint16_t ReadControllerSmsTexts(CModbus& master, T_SMSTEXTS& texts);
// The serial number of the controller on the line (its prefix and number,
// holding registers 46 .. 48) into settings; nothing else of it changes.
std::uint16_t ReadControllerSerial(CModbus& master, T_SETTINGS& settings);
