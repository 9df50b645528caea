/*
 * Mirrors the controller's register tables as raw bytes. Registers arrive as 16-bit values and are
 * stored high byte first, so each T_NUMBER16 in the settings reads them back swapped through
 * NumberAt and SetNumberAt. Holding-register stores and reads are clipped to the 128-register
 * settings block, and the status bytes follow it.
 */
#include "tool/device/register_image.h"

#include <algorithm>
#include <cstring>

namespace {

// The settings block holds 128 registers; nothing is stored past it.
constexpr std::size_t kSettingsRegisters = 128;

// Writes as many values as whole registers fit in bytes; extra values are dropped, and an odd
// trailing byte is left as it was.
void Store(std::span<std::uint8_t> bytes, std::span<const std::uint16_t> values)
{
    const std::size_t count = std::min(values.size(), bytes.size() / 2);
    for (std::size_t n = 0; n < count; ++n) {
        bytes[2 * n] = static_cast<std::uint8_t>(values[n] >> 8);
        bytes[2 * n + 1] = static_cast<std::uint8_t>(values[n] & 0xFF);
    }
}

} // namespace

std::span<std::uint8_t, CRegisterImage::kSize> CRegisterImage::Bytes()
{
    return std::span<std::uint8_t, kSize>(reinterpret_cast<std::uint8_t*>(this), kSize);
}

std::span<const std::uint8_t, CRegisterImage::kSize> CRegisterImage::Bytes() const
{
    return std::span<const std::uint8_t, kSize>(reinterpret_cast<const std::uint8_t*>(this), kSize);
}

void CRegisterImage::StoreHolding(std::uint16_t first, std::span<const std::uint16_t> values)
{
    if (first >= kSettingsRegisters)
        return;
    // The span ends at the block's end, so first 125 with eight values stores only registers 125
    // .. 127.
    Store(Bytes().subspan(2 * std::size_t{first}, 2 * (kSettingsRegisters - first)), values);
}

std::vector<std::uint16_t> CRegisterImage::HoldingRegisters(std::uint16_t first, std::uint16_t count) const
{
    std::vector<std::uint16_t> values;
    const auto bytes = Bytes();
    // Stops at register 127, so the vector may be shorter than count, and is empty when first lies
    // past the block.
    for (std::size_t n = first; n < std::size_t{first} + count && n < kSettingsRegisters; ++n)
        values.push_back(static_cast<std::uint16_t>(bytes[2 * n] << 8 | bytes[2 * n + 1]));
    return values;
}

// Eleven registers fill the 22 status bytes; any more are dropped.
void CRegisterImage::StoreStatus(std::span<const std::uint16_t> values)
{
    Store(Bytes().subspan(kStatusOffset), values);
}

std::uint16_t NumberAt(const T_SETTINGS& settings, std::size_t offset)
{
    T_NUMBER16 n;
    std::memcpy(&n, reinterpret_cast<const std::uint8_t*>(&settings) + offset, sizeof n);
    return n.Get();
}

void SetNumberAt(T_SETTINGS& settings, std::size_t offset, std::uint16_t value)
{
    T_NUMBER16 n;
    n.Set(value);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&settings) + offset, &n, sizeof n);
}

bool SameController(const T_SETTINGS& a, const T_SETTINGS& b)
{
    return std::memcmp(a.serialPrefix, b.serialPrefix, sizeof a.serialPrefix) == 0 &&
           std::memcmp(a.serialNumber, b.serialNumber, sizeof a.serialNumber) == 0;
}
