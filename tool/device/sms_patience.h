#pragma once

#include <cstdint>

class CLocalModbus;

// The master's patience while the SMS slots are read or written: a longer
// drain limit for a written block and five attempts per block. The master's
// own time-out and attempts come back when the object goes. The port is not
// reopened: the longer time-out lengthens only the wait for a written block
// to leave the line.
class CSmsPatience
{
public:
    static constexpr std::uint32_t kResponseTimeoutMs = 1000;
    static constexpr std::uint16_t kAttempts = 5;

    explicit CSmsPatience(CLocalModbus& master);
    ~CSmsPatience();
    CSmsPatience(const CSmsPatience&) = delete;
    CSmsPatience& operator=(const CSmsPatience&) = delete;

private:
    CLocalModbus& master_;
    std::uint32_t responseTimeout_;
    std::uint16_t attempts_;
};
