/*
 * Reads the controller's settings block, its SMS texts and its serial number over Modbus into
 * caller-owned structures, separate from the window's register image. Each reader collects holding
 * registers in blocks and unpacks them high byte first into the raw bytes of the target structure.
 * The settings and SMS readers fill a local copy and hand it over only after every block has
 * succeeded. The serial reader writes straight into the caller's settings, and only once its
 * single request has succeeded.
 */
#include "tool/device/controller_read.h"

#include "tool/device/sms_pdu.h"
#include "tool/modbus/modbus.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t kBlockRegisters = CRegisterImage::kBlockRegisters;
constexpr int kSmsBlocks = 2 * kSmsTextCount;   // each slot in two blocks
// A pause between the reads of two SMS blocks, for the controller's sake.
constexpr std::chrono::milliseconds kReadPause{10};

// Registers into bytes, high byte first.
void Store(const std::vector<std::uint16_t>& values, std::uint8_t* bytes)
{
    // Expects values to hold at least kBlockRegisters registers; it writes 2 × kBlockRegisters
    // bytes starting at bytes.
    for (std::size_t n = 0; n < kBlockRegisters; ++n) {
        bytes[2 * n] = static_cast<std::uint8_t>(values[n] >> 8);
        bytes[2 * n + 1] = static_cast<std::uint8_t>(values[n] & 0xFF);
    }
}

} // namespace

std::uint16_t ReadControllerSettings(CModbus& master, T_SETTINGS& settings)
{
    // Filled locally so that a failed second block leaves the caller's settings unchanged.
    T_SETTINGS read{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&read);
    std::vector<std::uint16_t> values;
    for (std::uint16_t block = 0; block < 2; ++block) {
        const std::uint16_t code = master.ReadHoldingRegisters(kBlockRegisters, block * kBlockRegisters, values);
        if (code != MB_OK)
            return code;
        // Block 1 lands 2 × kBlockRegisters bytes in, straight after the bytes of block 0.
        Store(values, bytes + 2 * block * kBlockRegisters);
    }
    settings = read;
    return MB_OK;
}

std::uint16_t ReadControllerSmsTexts(CModbus& master, T_SMSTEXTS& texts)
{
    T_SMSTEXTS read;
    T_SMSSLOT slot{};
    std::vector<std::uint16_t> values;
    // Two blocks per slot: an even block fills the slot's first half and the next odd block fills
    // its second half. Only then is the whole slot decoded into read[block / 2], so every index
    // from 0 to kSmsTextCount - 1 gets filled.
    for (int block = 0; block < kSmsBlocks; ++block) {
        if (block > 0)
            std::this_thread::sleep_for(kReadPause);
        // Block 0 begins at register 2 × kBlockRegisters, just past the two settings blocks, and
        // each following block begins 2 × kBlockRegisters registers after the one before.
        const auto start = static_cast<std::uint16_t>(2 * kBlockRegisters * (block + 1));
        const std::uint16_t code = master.ReadHoldingRegisters(kBlockRegisters, start, values);
        if (code != MB_OK)
            return code;
        Store(values, slot.data() + (block % 2 ? kSmsSlotSize / 2 : 0));
        if (block % 2)
            read[block / 2] = DecodeSmsPdu(slot);
    }
    texts = read;
    return MB_OK;
}

std::uint16_t ReadControllerSerial(CModbus& master, T_SETTINGS& settings)
{
    // Byte offsets in T_SETTINGS are twice the register addresses, so the range from serialPrefix
    // up to reserved98 maps onto registers kFirstByte / 2 onward; the static_assert makes sure
    // both ends fall on whole registers.
    constexpr std::size_t kFirstByte = offsetof(T_SETTINGS, serialPrefix);
    constexpr std::size_t kLastByte = offsetof(T_SETTINGS, reserved98);
    static_assert(kFirstByte % 2 == 0 && kLastByte % 2 == 0);
    constexpr auto kCount = static_cast<std::uint16_t>((kLastByte - kFirstByte) / 2);
    std::vector<std::uint16_t> values;
    const std::uint16_t code = master.ReadHoldingRegisters(kCount, kFirstByte / 2, values);
    if (code != MB_OK)
        return code;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&settings) + kFirstByte;
    for (std::size_t n = 0; n < kCount; ++n) {
        bytes[2 * n] = static_cast<std::uint8_t>(values[n] >> 8);
        bytes[2 * n + 1] = static_cast<std::uint8_t>(values[n] & 0xFF);
    }
    return MB_OK;
}
