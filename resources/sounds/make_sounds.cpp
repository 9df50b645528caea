// Writes the server's default sounds as 16-bit mono PCM WAV files: a siren
// for alarms and a softer two-note tone for warnings. Run at build time:
//   make_sounds <folder>
// writes <folder>/alarm.wav and <folder>/event.wav.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kTwoPi = 2 * std::numbers::pi;

void PutLe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool WriteWav(const std::string& path, const std::vector<double>& samples)
{
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    PutLe(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLe(out, 16, 4);       // size of the format chunk
    PutLe(out, 1, 2);        // PCM
    PutLe(out, 1, 2);        // mono
    PutLe(out, kRate, 4);
    PutLe(out, kRate * 2, 4); // bytes per second
    PutLe(out, 2, 2);        // bytes per frame
    PutLe(out, 16, 2);       // bits per sample
    out += "data";
    PutLe(out, dataBytes, 4);
    for (double s : samples) {
        const double clipped = s > 1 ? 1 : (s < -1 ? -1 : s);
        PutLe(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32767))), 2);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    return static_cast<bool>(file);
}

// Two rising and falling sweeps between 650 and 1350 Hz, a second each,
// with a little of the third harmonic for an edge that carries.
std::vector<double> Siren()
{
    constexpr double kSeconds = 2.0;
    constexpr double kLow = 650;
    constexpr double kHigh = 1350;
    std::vector<double> samples(static_cast<std::size_t>(kSeconds * kRate));
    double phase = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double sweep = 0.5 - 0.5 * std::cos(kTwoPi * t); // 0 -> 1 -> 0 each second
        phase += kTwoPi * (kLow + (kHigh - kLow) * sweep) / kRate;
        const double edge = std::min({1.0, t / 0.02, (kSeconds - t) / 0.02}); // no clicks
        samples[i] = 0.55 * edge * (std::sin(phase) + 0.25 * std::sin(3 * phase));
    }
    return samples;
}

// A soft descending pair of notes, E6 then A5, each fading away.
std::vector<double> Chime()
{
    constexpr double kNote = 0.35;
    constexpr double kNotes[] = {1318.5, 880.0};
    std::vector<double> samples;
    for (double frequency : kNotes)
        for (int i = 0; i < static_cast<int>(kNote * kRate); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double envelope = std::min(1.0, t / 0.005) * std::exp(-t * 7);
            samples.push_back(0.4 * envelope * (std::sin(kTwoPi * frequency * t)
                                                + 0.2 * std::sin(2 * kTwoPi * frequency * t)));
        }
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (!WriteWav(folder + "/alarm.wav", Siren()) || !WriteWav(folder + "/event.wav", Chime())) {
        std::fprintf(stderr, "make_sounds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
