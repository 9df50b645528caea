// The framer as a pure function over chunked input: streams of good frames,
// noise, corrupted frames, registered and unregistered serial numbers, cut
// into reads at every place, and the frames expected of them.
#include "common/crc16.h"
#include "server/link/stream_framer.h"
#include "server/model/report_frame.h"
#include "tests/server/server_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrame = CReportFrame::kSize;
constexpr std::uint32_t kRegistered = 0x0001E240; // the one registered serial number

// One piece of a stream, and whether the framer must take it as a frame.
struct Piece
{
    Bytes bytes;
    bool taken = false;
};

Bytes FrameOf(std::uint32_t serial, std::uint16_t flags = 0)
{
    const auto frame = MakeFrame(serial, flags);
    return Bytes(frame.begin(), frame.end());
}

Piece Good(std::uint32_t serial, bool taken = true) { return {FrameOf(serial), taken}; }

// A sealed frame with one reading set to `value`.
Piece Reading(std::uint32_t serial, std::size_t offset, std::uint16_t value, bool taken)
{
    const auto bytes = MakeFrame(serial);
    CReportFrame frame{std::span<const std::uint8_t, kFrame>(bytes)};
    frame.SetWord(offset, value);
    frame.SealCrc();
    return {Bytes(frame.Bytes().begin(), frame.Bytes().end()), taken};
}

// A frame with one byte changed: its CRC fails.
Piece Corrupted(std::uint32_t serial)
{
    Bytes bytes = FrameOf(serial);
    bytes[20] ^= 0x40;
    return {bytes, false};
}

Piece Noise(std::size_t length, unsigned seed = 1)
{
    std::mt19937 random(seed);
    Bytes bytes(length);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return {bytes, false};
}

Piece Cut(const Piece& piece, std::size_t length) { return {Bytes(piece.bytes.begin(), piece.bytes.begin() + length), false}; }

bool ValidAt(const Bytes& stream, std::size_t at)
{
    return at + kFrame <= stream.size() && CReportFrame::Valid(stream.data() + at);
}

// 64 bytes of noise that hide, `offset` bytes in, a window with a valid CRC
// and the given serial number, which runs on into the `next` bytes (the
// frame that follows on the grid). Two of the noise bytes are chosen so that
// the hidden window's CRC comes out right.
// What the framer did with a stream.
struct Outcome
{
    std::vector<std::size_t> frames; // where each frame taken starts in the stream
    std::size_t mostPending = 0;     // the most bytes left unconsumed after a read
};

// Feeds the stream read by read (each read ends at one of `ends`, the last at
// the stream's end), keeping the unconsumed bytes between reads as a
// connection does, then, when `closed`, tells the framer the stream ended.
Outcome Feed(const Bytes& stream, const std::vector<std::size_t>& ends, bool closed)
{
    const CStreamFramer::KnownSerial known = [](std::uint32_t serial) { return serial == kRegistered; };
    CStreamFramer framer;
    Outcome outcome;
    Bytes pending;
    std::size_t pendingAt = 0; // where the pending bytes start in the stream
    std::size_t from = 0;
    const auto cut = [&](bool ended) {
        for (;;) {
            const CStreamFramer::T_CUT result = framer.Next(pending, known, ended);
            EXPECT_LE(result.consumed, pending.size());
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(result.consumed));
            pendingAt += result.consumed;
            if (result.status != CStreamFramer::CutStatus::Frame)
                return;
            EXPECT_GE(result.consumed, kFrame);
            outcome.frames.push_back(pendingAt - kFrame);
        }
    };
    for (std::size_t end : ends) {
        pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(from),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
        from = end;
        cut(false);
        outcome.mostPending = std::max(outcome.mostPending, pending.size());
    }
    if (closed)
        cut(true);
    return outcome;
}

std::vector<std::size_t> EveryChunk(std::size_t size, std::size_t chunk)
{
    std::vector<std::size_t> ends;
    for (std::size_t end = chunk; end < size; end += chunk)
        ends.push_back(end);
    ends.push_back(size);
    return ends;
}

// The reads a stream is cut into: whole; in chunks of every size from 1 to
// two frames and a byte; in two reads split at every place; in random reads.
std::vector<std::vector<std::size_t>> Chunkings(std::size_t size)
{
    std::vector<std::vector<std::size_t>> chunkings;
    for (std::size_t chunk = 1; chunk <= 2 * kFrame + 1; ++chunk)
        chunkings.push_back(EveryChunk(size, chunk));
    chunkings.push_back({size});
    for (std::size_t split = 1; split < size; ++split)
        chunkings.push_back({split, size});
    std::mt19937 random(static_cast<unsigned>(size));
    for (int n = 0; n < 20; ++n) {
        std::vector<std::size_t> ends;
        for (std::size_t end = 1 + random() % 100; end < size; end += 1 + random() % 100)
            ends.push_back(end);
        ends.push_back(size);
        chunkings.push_back(ends);
    }
    return chunkings;
}

struct Case
{
    std::string name;
    std::vector<Piece> pieces;
    bool closed = true; // the peer closes after the last byte
};

std::vector<Case> Cases()
{
    const std::uint32_t kStranger = 0x00770077;
    constexpr std::size_t kTiltX = CReportFrame::kTiltXOffset;
    constexpr std::size_t kTiltY = CReportFrame::kTiltYOffset;
    constexpr std::size_t kTiltZ = CReportFrame::kTiltZOffset;
    constexpr std::size_t kLight = CReportFrame::kLightOffset;
    constexpr std::size_t kTemperature1 = CReportFrame::kTemperature1Offset;
    constexpr std::size_t kTemperature2 = CReportFrame::kTemperature2Offset;
    return {
        {"frames back to back, whatever their serial", {Good(1), Good(kRegistered), Good(3)}},
        // The first frame of a stranger is taken at once only when its
        // readings are ones a controller can report.
        {"a stranger's first frame at the top of every range is taken",
         {Reading(8, kTiltX, 4096, true), Reading(9, kTiltY, 4096, true), Reading(10, kTiltZ, 4096, true),
          Reading(11, kLight, 4096, true), Reading(12, kTemperature1, 1440, true),
          Reading(13, kTemperature2, 1440, true), Reading(14, kTemperature1, 0, true)}},
        {"a stranger's first frame with tilt X beyond 4096 is not taken", {Reading(8, kTiltX, 4097, false)}},
        {"a stranger's first frame with tilt Y beyond 4096 is not taken", {Reading(8, kTiltY, 0xFFFF, false)}},
        {"a stranger's first frame with tilt Z beyond 4096 is not taken", {Reading(8, kTiltZ, 4097, false)}},
        {"a stranger's first frame with light beyond 4096 is not taken", {Reading(8, kLight, 4097, false)}},
        {"a stranger's first frame with temperature 1 beyond 1440 is not taken",
         {Reading(8, kTemperature1, 1441, false)}},
        {"a stranger's first frame with temperature 2 beyond 1440 is not taken",
         {Reading(8, kTemperature2, 0x8000, false)}},
        {"an implausible first frame waits for the next 64 bytes", {Reading(8, kLight, 5000, false)}, false},
        {"an implausible first frame confirmed by the next frame of its serial: both",
         {Reading(8, kLight, 5000, true), Good(8), Good(8)}},
        {"an implausible first frame followed by another serial's: only that one",
         {Reading(8, kLight, 5000, false), Good(9), Good(9)}},
        {"a registered point's implausible frame is taken at once", {Reading(kRegistered, kTiltX, 9000, true)}},
        {"after its first frame, the connection's own implausible frame is taken at once",
         {Good(8), Reading(8, kTemperature1, 2000, true)}},
        {"a second stranger's implausible frame waits too",
         {Good(8), Reading(9, kTiltZ, 4097, false), Noise(10, 9)}},
        {"a partial frame is kept for later", {Good(1), Cut(Good(2), 63)}, false},
        {"a stranger's probe plants nothing", {Noise(517, 3)}},
        {"a stranger's frame off the grid is not taken", {Noise(5), Good(kStranger, false), Noise(30)}},
        {"noise then a registered point's frame; a stranger's after it needs confirming",
         {Noise(5), Good(kRegistered), Good(kStranger, false)}},
        {"noise then a registered point's frame, the peer closing", {Noise(5), Good(kRegistered)}},
        {"a registered point's frame off the grid is taken at once", {Noise(5), Good(kRegistered)}, false},
        {"noise then two frames of one unregistered serial", {Noise(5), Good(8), Good(8), Good(9, false)}},
        {"after noise, the connection's own serial is taken at once", {Noise(5), Good(8), Good(8), Good(8), Good(8)}},
        {"an unconfirmed frame waits for the next 64 bytes", {Noise(3), Good(8, false)}, false},
        {"an unconfirmed frame is not taken when the peer closes first", {Noise(3), Good(8, false), Cut(Good(8), 63)}},
        {"the frame after is of another serial: no confirmation",
         {Noise(5), Good(8, false), Good(9, false), Noise(70, 2)}},
        {"a corrupted frame on the grid keeps the grid",
         {Good(1), Corrupted(2), Good(3), Good(3), Good(kRegistered), Good(4, false)}},
        {"after a corrupted frame, the connection's own serial is taken at once",
         {Good(3), Corrupted(3), Good(3), Good(3)}},
        {"after noise, a stranger's lone frame on the grid is not taken",
         {Good(1), Corrupted(2), Good(kStranger, false), Noise(kFrame, 7), Good(kStranger, false)}},
        {"after noise, a frame on the grid waits for its confirmation",
         {Corrupted(1), Good(8, false)}, false},
        {"after noise, a frame on the grid confirmed as the peer closes", {Corrupted(1), Good(8), Good(8)}},
        {"64 bytes of noise then a frame on the grid", {Noise(kFrame), Good(5), Good(5), Good(6, false)}},
        {"128 bytes of noise then a frame on the grid", {Good(1), Noise(2 * kFrame, 4), Good(5), Good(5)}},
        {"a frame cut short, then a registered point's frames",
         {Cut(Good(1), 40), Good(kRegistered), Good(2, false)}},
        {"a frame cut short, then two frames of one serial", {Cut(Good(1), 40), Good(7), Good(7), Good(2, false)}},
        {"garbage, a corrupted frame, then a registered frame",
         {Good(1), Noise(3), Corrupted(4), Good(kRegistered), Good(5, false)}},
        {"noise again and again", {Noise(10), Good(kRegistered), Noise(63, 5), Good(kRegistered), Noise(1), Good(11),
                                   Good(11), Noise(65, 6), Good(kRegistered)}},
    };
}

} // namespace

TEST(StreamFramer, TakesFramesOnlyOnEvidenceHoweverTheStreamIsCut)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes stream;
        std::vector<std::size_t> expected;
        for (const Piece& piece : c.pieces) {
            if (piece.taken) {
                ASSERT_TRUE(ValidAt(piece.bytes, 0));
                expected.push_back(stream.size());
            }
            stream.insert(stream.end(), piece.bytes.begin(), piece.bytes.end());
        }
        for (const auto& ends : Chunkings(stream.size())) {
            const Outcome outcome = Feed(stream, ends, c.closed);
            ASSERT_EQ(outcome.frames, expected) << "reads: " << ends.size() << ", first ends at " << ends.front();
            ASSERT_LE(outcome.mostPending, CStreamFramer::kMaxPending);
        }
    }
}

TEST(StreamFramer, WhatItWaitsForAndWhatItKeeps)
{
    const CStreamFramer::KnownSerial known = [](std::uint32_t serial) { return serial == kRegistered; };
    // Three bytes of noise, then a frame of an unregistered serial: its
    // confirmation needs 64 more bytes, so it keeps the frame and 63 bytes at most.
    Bytes stream = Noise(3).bytes;
    const Bytes frame = FrameOf(8);
    stream.insert(stream.end(), frame.begin(), frame.end());
    CStreamFramer framer;
    CStreamFramer::T_CUT cut = framer.Next(stream, known);
    EXPECT_EQ(cut.status, CStreamFramer::CutStatus::Incomplete);
    EXPECT_EQ(cut.consumed, 3u);
    EXPECT_EQ(framer.ToGrid(), 61u); // the next grid position is 64, 61 bytes on
    Bytes rest(stream.begin() + 3, stream.end());
    const Bytes second = FrameOf(8, RF_SHOCK);
    rest.insert(rest.end(), second.begin(), second.begin() + 63);
    cut = framer.Next(rest, known);
    EXPECT_EQ(cut.status, CStreamFramer::CutStatus::Incomplete);
    EXPECT_EQ(cut.consumed, 0u);
    EXPECT_EQ(rest.size(), CStreamFramer::kMaxPending);
    // The last byte confirms it: both frames follow.
    rest.push_back(second.back());
    cut = framer.Next(rest, known);
    ASSERT_EQ(cut.status, CStreamFramer::CutStatus::Frame);
    EXPECT_EQ(cut.consumed, kFrame);
    EXPECT_EQ(framer.ToGrid(), 0u);
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(kFrame));
    cut = framer.Next(rest, known);
    ASSERT_EQ(cut.status, CStreamFramer::CutStatus::Frame);
    EXPECT_EQ(cut.consumed, kFrame);
    EXPECT_EQ(FrameSerial(rest.data()), 8u);
    EXPECT_EQ(CReportFrame::WordOf(rest.data(), CReportFrame::kFlagsOffset), RF_SHOCK);

    // Without a register, nothing off the grid is known.
    CStreamFramer alone;
    Bytes registered = Noise(5).bytes;
    const Bytes mine = FrameOf(kRegistered);
    registered.insert(registered.end(), mine.begin(), mine.end());
    EXPECT_EQ(alone.Next(registered, {}, true).status, CStreamFramer::CutStatus::Incomplete);
}

// Random streams of frames, noise and corrupted frames: every frame the
// framer takes is a valid window, frames do not overlap, and every frame on
// a grid that no noise disturbed is taken.
TEST(StreamFramer, RandomStreamsGiveTheSameFramesHoweverCut)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        // Frames on a grid that no noise disturbed, on a connection that
        // carried no invalid window or of the registered serial.
        std::set<std::size_t> clean;
        bool onGrid = true;
        bool noisy = false;
        for (int k = 0; k < 8; ++k) {
            const unsigned kind = random() % 4;
            Piece piece = kind == 0   ? Noise(random() % 80, random())
                          : kind == 1 ? Corrupted(random() % 5)
                                      : Good(kind == 2 ? kRegistered : random() % 3);
            if (kind >= 2 && onGrid && (!noisy || kind == 2))
                clean.insert(stream.size());
            if (kind == 0 && piece.bytes.size() % kFrame != 0)
                onGrid = false;
            if (kind == 1 || (kind == 0 && !piece.bytes.empty()))
                noisy = true;
            stream.insert(stream.end(), piece.bytes.begin(), piece.bytes.end());
        }
        const Outcome whole = Feed(stream, {stream.size()}, true);
        std::size_t previousEnd = 0;
        for (std::size_t at : whole.frames) {
            EXPECT_TRUE(ValidAt(stream, at)) << round;
            EXPECT_GE(at, previousEnd) << round;
            previousEnd = at + kFrame;
        }
        for (std::size_t at : clean)
            EXPECT_TRUE(std::find(whole.frames.begin(), whole.frames.end(), at) != whole.frames.end()) << round;
        for (std::size_t chunk : {1u, 2u, 63u, 64u, 65u, 127u})
            EXPECT_EQ(Feed(stream, EveryChunk(stream.size(), chunk), true).frames, whole.frames) << round;
    }
}

// Tens of megabytes of random bytes on one connection, with no point
// registered: every window on the grid and off it is looked at, and about
// one in 65,536 of them has a valid CRC, yet none may be taken for a frame.
TEST(StreamFramer, RandomBytesPlantNoPoint)
{
    constexpr std::size_t kTotal = 20u << 20;
    constexpr std::size_t kRead = 4096;
    std::mt19937_64 random(17);
    Bytes stream(kTotal);
    for (std::size_t i = 0; i < kTotal; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(stream.data() + i, &word, 8);
    }
    // Valid windows on the grid: trusting the grid alone would take each.
    std::size_t validOnGrid = 0;
    for (std::size_t at = 0; at + kFrame <= kTotal; at += kFrame)
        validOnGrid += CReportFrame::Valid(stream.data() + at) ? 1 : 0;
    EXPECT_GT(validOnGrid, 0u);

    CStreamFramer framer;
    const CStreamFramer::KnownSerial none = [](std::uint32_t) { return false; };
    Bytes pending;
    std::size_t frames = 0;
    for (std::size_t read = 0; read < kTotal; read += kRead) {
        pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(read),
                       stream.begin() + static_cast<std::ptrdiff_t>(read + kRead));
        for (bool ended : {false, read + kRead == kTotal}) {
            for (;;) {
                const CStreamFramer::T_CUT cut = framer.Next(pending, none, ended);
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(cut.consumed));
                if (cut.status != CStreamFramer::CutStatus::Frame)
                    break;
                ++frames;
            }
        }
        ASSERT_LE(pending.size(), CStreamFramer::kMaxPending);
    }
    EXPECT_EQ(frames, 0u);
}

// The first frame of a clean connection, out of range and unconfirmed, is
// offered for confirmation elsewhere; a frame taken withdraws it, and after
// noise nothing is offered.
TEST(StreamFramer, AnUnconfirmedFirstFrameIsOffered)
{
    const CStreamFramer::KnownSerial none = [](std::uint32_t) { return false; };
    const Bytes odd = Reading(8, CReportFrame::kLightOffset, 5000, false).bytes;
    CStreamFramer framer;
    EXPECT_EQ(framer.Next(odd, none).status, CStreamFramer::CutStatus::Incomplete);
    EXPECT_EQ(framer.Offered(), std::optional<std::uint32_t>(8));
    Bytes confirmed = odd;
    const Bytes next = FrameOf(8);
    confirmed.insert(confirmed.end(), next.begin(), next.end());
    EXPECT_EQ(framer.Next(confirmed, none).status, CStreamFramer::CutStatus::Frame);
    EXPECT_FALSE(framer.Offered().has_value());

    CStreamFramer noisy;
    Bytes stream = Corrupted(3).bytes;
    stream.insert(stream.end(), odd.begin(), odd.end());
    EXPECT_EQ(noisy.Next(stream, none).status, CStreamFramer::CutStatus::Incomplete);
    EXPECT_FALSE(noisy.Offered().has_value());
}
