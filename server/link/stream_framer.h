#pragma once

#include "server/model/report_frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// Cuts one connection's byte stream into report frames, taking a window of
// 64 bytes off the stream only on evidence, so that the bytes of a stranger
// on the port (scanners, probes) plant no points.
//
// The connection has a 64-byte grid starting at its first byte. While the
// connection is clean, a window on the grid is a frame when its CRC is valid
// and its readings are plausible (Plausible), whatever its serial number; a
// valid window of a stranger's serial with readings no controller reports
// waits for its confirmation, as after noise. Once it has carried noise (any invalid window:
// noise, a corrupted frame) it is no longer trusted: a window of a serial
// number that is neither registered nor the one this connection last
// delivered is then a frame only when the next 64 bytes are a valid frame of
// the same serial number. A 16-bit CRC lets one random window in 65,536
// through, so without this rule enough noise would plant points.
//
// An invalid window on the grid leaves the grid where it is, and the windows
// between it and the next grid position are searched byte by byte. A valid
// window off the grid is a frame when its serial number is registered or
// the connection's own (at once, so that an alarm does not wait for the next
// report), or when the next window on the grid, which it overlaps, is not
// valid and the 64 bytes after it are a valid frame of the same serial
// number (both are then taken). The grid then starts at the frame taken.
//
// Cut streams, and the frames taken of them:
//   clean frames of any serials, back to back      every one
//   a clean stranger's frame, readings out of       none; with its
//     range                                          confirmation, both
//   noise, then a registered point's frame          the frame, at once
//   noise, then one frame of an unknown serial      none
//   noise, then two frames of one unknown serial    both
//   after those, a frame of that same serial        at once
//   noise, then an unknown frame and the stream     none (the peer closed
//     ends before its confirmation                   before confirming it)
//   any amount of random bytes                      none, but by a chance
//                                                    of 2^-64 per window
//   one connection of 64 random bytes               none, but by a chance
//                                                    of about 2^-43
//
// The framer holds no bytes: the caller keeps the bytes it has not consumed
// and hands them in again, followed by new ones. It is a pure function of
// those bytes, where the grid lies among them, the register's answers and
// whether the stream has ended; how the stream was cut into reads changes
// nothing.
class CStreamFramer
{
public:
    static constexpr std::size_t kFrameSize = CReportFrame::kSize;
    // The most bytes one decision looks at: a window and the window after it.
    static constexpr std::size_t kMaxLook = 2 * kFrameSize;
    // The most bytes left unconsumed when the framer asks for more.
    static constexpr std::size_t kMaxPending = kMaxLook - 1;

    // The largest raw tilt and light reading a controller reports, and the
    // largest raw temperature (125 °C); a temperature of 0 is no sensor.
    static constexpr std::uint16_t kMaxTiltOrLight = 4096;
    static constexpr std::uint16_t kMaxTemperature = 1440;

    // Whether the readings of a window lie in the ranges a controller can
    // report: tilt X, Y, Z and light at most kMaxTiltOrLight, each
    // temperature 0 or at most kMaxTemperature. A random window is plausible
    // about once in 135 million, a real report always.
    static bool Plausible(const std::uint8_t* window);

    // Whether a serial number is in the register (none is, when empty).
    using KnownSerial = std::function<bool(std::uint32_t serial)>;

    enum class CutStatus {
        Incomplete, // no frame in the bytes yet: keep the unconsumed ones, add more
        Frame,      // a frame: the kFrameSize bytes that end where `consumed` ends
    };

    struct T_CUT
    {
        CutStatus status = CutStatus::Incomplete;
        // Bytes from the front that are done with: the frame and what came
        // before it, or the bytes that can start no frame.
        std::size_t consumed = 0;
    };

    // Looks for the next frame in `bytes`, which start where the consumed
    // bytes of the previous call ended. With `streamEnded`, no bytes follow
    // these: a window that waits only for the next grid window is taken, one
    // that waits for its confirmation is not.
    T_CUT Next(std::span<const std::uint8_t> bytes, const KnownSerial& known, bool streamEnded = false);

    // The serial of the first frame a clean connection offered, when it was
    // left waiting for its confirmation (its readings implausible) and no
    // frame has been taken since. The link remembers it when the connection
    // closes, so that the controller's next connection confirms it.
    std::optional<std::uint32_t> Offered() const { return offered_; }

    // The distance from the first unconsumed byte to the next grid position
    // (0 when that byte is on the grid and its window not yet looked at).
    std::size_t ToGrid() const { return toGrid_; }

private:
    std::optional<std::uint32_t> offered_;
    std::uint32_t lastSerial_ = 0; // the serial of the last frame taken
    std::uint8_t toGrid_ = 0;
    bool delivered_ = false; // a frame was taken: lastSerial_ holds
    bool noisy_ = false;     // an invalid window has been seen
};
