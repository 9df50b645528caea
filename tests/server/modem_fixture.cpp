/*
 * Helpers for modem tests: an emulated modem that takes its faults before its link starts on a
 * pseudo-terminal, a hex rendering of a 64-byte report frame as SMS text, and a count of this
 * process's descriptors open on a given device path.
 */
#include "tests/server/modem_fixture.h"

#include "common/settings_store.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

CEmulatedModem::CEmulatedModem(T_MODEMFAULTS faults, std::size_t capacity) : modem(capacity)
{
    modem.SetFaults(std::move(faults));
    EXPECT_TRUE(link.StartOnPty());
}

void CEmulatedModem::UseLink()
{
    link.SetLinkPath((MakeTempFolder() + QStringLiteral("/modem")).toStdString());
    EXPECT_TRUE(link.StartOnPty());
}

std::string SmsText(const std::array<std::uint8_t, 64>& frame)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : frame) {
        // High nibble first, so byte 0x3C gives "3C".
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

int OpenDescriptors(const std::string& path)
{
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(fds)) {
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // The "." and ".." entries are not links, so readlink fails on them and they are skipped.
        if (n <= 0)
            continue;
        // A device that went away is shown with " (deleted)" after its path.
        const std::string shown(target, static_cast<std::size_t>(n));
        if (shown == path || shown == path + " (deleted)")
            ++count;
    }
    ::closedir(fds);
    return count;
}
