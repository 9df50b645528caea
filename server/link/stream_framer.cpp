#include "server/link/stream_framer.h"

bool CStreamFramer::Plausible(const std::uint8_t* window)
{
    const auto word = [window](std::size_t offset) { return CReportFrame::WordOf(window, offset); };
    // 0, no sensor, lies in the range too.
    const auto temperature = [&](std::size_t offset) { return word(offset) <= kMaxTemperature; };
    return word(CReportFrame::kTiltXOffset) <= kMaxTiltOrLight && word(CReportFrame::kTiltYOffset) <= kMaxTiltOrLight
        && word(CReportFrame::kTiltZOffset) <= kMaxTiltOrLight && word(CReportFrame::kLightOffset) <= kMaxTiltOrLight
        && temperature(CReportFrame::kTemperature1Offset) && temperature(CReportFrame::kTemperature2Offset);
}

CStreamFramer::T_CUT CStreamFramer::Next(std::span<const std::uint8_t> bytes, const KnownSerial& known,
                                         bool streamEnded)
{
    const auto whole = [&](std::size_t at) { return bytes.size() >= at + kFrameSize; };
    const auto valid = [&](std::size_t at) { return CReportFrame::Valid(bytes.data() + at); };
    const auto frameAt = [&](std::size_t at) {
        toGrid_ = 0;
        offered_.reset();
        lastSerial_ = FrameSerial(bytes.data() + at);
        delivered_ = true;
        return T_CUT{CutStatus::Frame, at + kFrameSize};
    };
    // A frame whose serial needs no confirmation: a registered point's, or
    // the one this connection has already delivered.
    const auto vouched = [&](std::uint32_t serial) {
        return (known && known(serial)) || (delivered_ && serial == lastSerial_);
    };

    std::size_t at = 0;             // the window looked at
    std::size_t toGrid = toGrid_;   // from `at` to the next grid position
    for (;;) {
        if (!whole(at))
            break;
        if (toGrid == 0) {
            if (valid(at)) {
                const std::uint32_t serial = FrameSerial(bytes.data() + at);
                if (vouched(serial) || (!noisy_ && Plausible(bytes.data() + at)))
                    return frameAt(at);
                if (!noisy_ && !delivered_)
                    offered_ = serial;
                // After noise a valid window may be noise too, and so may one
                // whose readings no controller reports: a stranger's serial
                // counts only when the next 64 bytes are a valid frame of the
                // same serial.
                const std::size_t after = at + kFrameSize;
                if (whole(after)) {
                    if (valid(after) && FrameSerial(bytes.data() + after) == serial)
                        return frameAt(at);
                } else if (!streamEnded) {
                    break;
                }
            } else {
                noisy_ = true;
            }
            // The window on the grid is noise, a corrupted frame or an
            // unconfirmed one: search the windows up to the next grid position.
            ++at;
            toGrid = kFrameSize - 1;
            continue;
        }
        if (valid(at)) {
            // A registered point's frame is taken at once: an alarm must not
            // wait for the controller's next report.
            const std::uint32_t serial = FrameSerial(bytes.data() + at);
            if (vouched(serial))
                return frameAt(at);
            // Otherwise this window overlaps the next window on the grid,
            // which goes first.
            const std::size_t grid = at + toGrid;
            if (whole(grid)) {
                if (valid(grid)) {
                    at = grid;
                    toGrid = 0;
                    continue;
                }
            } else if (!streamEnded) {
                break;
            }
            const std::size_t after = at + kFrameSize;
            if (whole(after)) {
                if (valid(after) && FrameSerial(bytes.data() + after) == serial)
                    return frameAt(at);
            } else if (!streamEnded) {
                break;
            }
        }
        ++at;
        --toGrid;
    }
    toGrid_ = static_cast<std::uint8_t>(toGrid);
    return T_CUT{CutStatus::Incomplete, at};
}
