/*
 * Tests how CSoundOutput finds and plays its sounds. A name is looked up in the working folder
 * first, then in the writable app-data folder, then in `defaultFolders`. The default folders are
 * worked out from the program's own folder. The sound files the build made are checked as 16-bit
 * mono PCM whose pitch and loudness show a siren and a softer tone. When no audio device is
 * present, repeated plays raise `noAudioOutput` once.
 */
#include "server/ui/sound_output.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// The default sounds as the build made them for the program.
const QString kBuiltSounds = QStringLiteral(OSTREL_TEST_SOUNDS_DIR);

// Creates any missing parent folders, then a one-byte file; these tests only ask where the file is
// found. A failed open ends this helper through ASSERT_TRUE, not the whole test.
void Put(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// All zeros with empty `data` is what ReadWav returns for a file that cannot be opened or does not
// have the plain 44-byte header layout.
struct Wav
{
    quint16 format = 0, channels = 0, bits = 0;
    quint32 rate = 0;
    QByteArray data;
};

Wav ReadWav(const QString& path)
{
    QFile file(path);
    Wav wav;
    if (!file.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray bytes = file.readAll();
    // Only the canonical layout is read: "RIFF", then "WAVE" with the "fmt " chunk directly at
    // byte 12, so the fields sit at fixed offsets.
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt ")
        return wav;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    wav.format = qFromLittleEndian<quint16>(p + 20);
    wav.channels = qFromLittleEndian<quint16>(p + 22);
    wav.rate = qFromLittleEndian<quint32>(p + 24);
    wav.bits = qFromLittleEndian<quint16>(p + 34);
    // Samples are kept only when the "data" chunk sits at byte 36 and its size equals every byte
    // after the header. Any extra chunk leaves `data` empty, and the size check in the test then
    // fails.
    if (bytes.mid(36, 4) == "data" && qFromLittleEndian<quint32>(p + 40) == static_cast<quint32>(bytes.size() - 44))
        wav.data = bytes.mid(44);
    return wav;
}

// Zero crossings per second over a stretch of 16-bit samples: the pitch,
// roughly.
double CrossingsPerSecond(const Wav& wav, double from, double to)
{
    const auto* samples = reinterpret_cast<const qint16*>(wav.data.constData());
    // Seconds become sample indices: 0.45 s at 22050 Hz gives 9922.
    const auto first = static_cast<qsizetype>(from * wav.rate);
    // Clamped to the number of 16-bit samples, so a short file cuts the window instead of reading
    // past the end.
    const auto last = std::min(static_cast<qsizetype>(to * wav.rate), wav.data.size() / 2);
    int crossings = 0;
    for (qsizetype i = first + 1; i < last; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    // A full cycle crosses zero twice: 100 crossings in 0.1 s give 500 per second, halved to 500 /
    // 2 = 250 Hz.
    return crossings / (to - from) / 2;
}

} // namespace

TEST(SoundOutput, WorkingFolderThenUserDataThenTheProgramsOwnSounds)
{
    const QString work = MakeTempFolder();
    const QString defaults = MakeTempFolder();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    // App data is a real user folder, not a temporary one, so the files put there are removed at
    // the end.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_FALSE(data.isEmpty());
    CSoundOutput output;
    output.defaultFolders = {defaults};

    EXPECT_EQ(output.Locate(QStringLiteral("alarm.wav")), QString()); // nothing anywhere
    Put(defaults + QStringLiteral("/alarm.wav"));
    Put(defaults + QStringLiteral("/event.wav"));
    EXPECT_EQ(output.Locate(QStringLiteral("alarm.wav")), defaults + QStringLiteral("/alarm.wav"));
    // The warning tone stands in for a missing "event.mp3".
    EXPECT_EQ(output.Locate(QStringLiteral("event.mp3")), defaults + QStringLiteral("/event.wav"));
    Put(data + QStringLiteral("/alarm.wav"));
    Put(data + QStringLiteral("/event.mp3"));
    EXPECT_EQ(output.Locate(QStringLiteral("alarm.wav")), data + QStringLiteral("/alarm.wav"));
    EXPECT_EQ(output.Locate(QStringLiteral("event.mp3")), data + QStringLiteral("/event.mp3"));
    Put(work + QStringLiteral("/alarm.wav"));
    // A hit in the working folder is compared as an absolute path.
    EXPECT_EQ(output.Locate(QStringLiteral("alarm.wav")), QDir(work).absoluteFilePath(QStringLiteral("alarm.wav")));

    QFile::remove(data + QStringLiteral("/alarm.wav"));
    QFile::remove(data + QStringLiteral("/event.mp3"));
    ASSERT_TRUE(QDir::setCurrent(previous));
}

TEST(SoundOutput, TheProgramInTheBuildTreeFindsTheBuiltDefaults)
{
    // The program looks beside its own folder, where the build puts them
    // as the package installs them beside /usr/bin.
    const QStringList folders = CSoundOutput::DefaultSoundFolders(QStringLiteral(OSTREL_TEST_VARKON_DIR));
    // Compared after cleanPath, so the folder returned must be normalised.
    EXPECT_EQ(folders, QStringList{QDir::cleanPath(kBuiltSounds)});
    EXPECT_EQ(CSoundOutput::DefaultSoundFolders(QStringLiteral("/usr/bin")),
              QStringList{QStringLiteral("/usr/share/ostrel-varkon/sounds")});
}

TEST(SoundOutput, TheBuiltDefaultsAreASirenAndASofterTone)
{
    CSoundOutput output;
    output.defaultFolders = {kBuiltSounds};
    const Wav alarm = ReadWav(output.Locate(QStringLiteral("alarm.wav")));
    const Wav warning = ReadWav(output.Locate(QStringLiteral("event.mp3")));
    for (const Wav* wav : {&alarm, &warning}) {
        EXPECT_EQ(wav->format, 1); // PCM, which every audio output plays
        EXPECT_EQ(wav->channels, 1);
        EXPECT_EQ(wav->bits, 16);
        EXPECT_EQ(wav->rate, 22050u);
        // More than 22050 bytes means more than 11025 samples, which is over half a second at
        // 22050 Hz.
        ASSERT_GT(wav->data.size(), 22050); // half a second at least
    }
    auto peak = [](const Wav& wav) {
        const auto* samples = reinterpret_cast<const qint16*>(wav.data.constData());
        int top = 0;
        for (qsizetype i = 0; i < wav.data.size() / 2; ++i)
            top = std::max(top, std::abs(int{samples[i]}));
        return top;
    };
    // The siren rises and falls; the warning is quieter.
    EXPECT_GT(CrossingsPerSecond(alarm, 0.45, 0.55), 1.5 * CrossingsPerSecond(alarm, 0.0, 0.1));
    EXPECT_LT(CrossingsPerSecond(alarm, 0.95, 1.05), CrossingsPerSecond(alarm, 0.45, 0.55));
    EXPECT_LT(peak(warning), peak(alarm));
    // A floor of 3000 keeps the softer tone from passing while near silent.
    EXPECT_GT(peak(warning), 3000);
}

TEST(SoundOutput, NoAudioOutputIsSaidOnce)
{
    CSoundOutput output;
    output.defaultFolders = {kBuiltSounds};
    // Stubbed to report no device, so Play takes the no-output path without touching real audio.
    output.audioOutputAvailable = [] { return false; };
    QSignalSpy said(&output, &CSoundOutput::noAudioOutput);
    for (int i = 0; i < 3; ++i) {
        output.Play(QStringLiteral("alarm.wav"));
        output.Play(QStringLiteral("event.mp3"));
    }
    // Six plays of two different sounds give a single signal, whose first argument is the message
    // shown to the user.
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said.front().front().toString(),
              QStringLiteral("Звук тревог не слышен: в системе нет устройства вывода звука."));
}
