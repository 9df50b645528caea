/*
 * Plays a named alarm sound, using a fresh QSoundEffect for each .wav and one reused QMediaPlayer
 * for any other file. Play first stops whatever is playing. It checks for an audio device through
 * the replaceable audioOutputAvailable probe, at most once a second, then resolves the file
 * through CachedLocate and Locate. Any failure ends in QApplication::beep. NoAudio lets the
 * noAudioOutput signal fire only once for the object's lifetime.
 */
#include "server/ui/sound_output.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QUrl>

CSoundOutput::CSoundOutput(QObject* parent)
    : QObject(parent),
      defaultFolders(DefaultSoundFolders()),
      audioOutputAvailable([] { return !QMediaDevices::audioOutputs().isEmpty(); })
{
}

CSoundOutput::~CSoundOutput() = default;

QStringList CSoundOutput::DefaultSoundFolders() { return DefaultSoundFolders(QCoreApplication::applicationDirPath()); }

QStringList CSoundOutput::DefaultSoundFolders(const QString& programFolder)
{
    // cleanPath folds the '.' and '..' segments that the relative OSTREL_SOUNDS_FROM_BIN path may
    // bring, so callers compare and join a normalised folder.
    return {QDir::cleanPath(programFolder + QLatin1Char('/') + QStringLiteral(OSTREL_SOUNDS_FROM_BIN))};
}

QString CSoundOutput::Locate(const QString& name) const
{
    // Relative to the working directory, so a file put in place while the
    // server runs is found.
    if (QFileInfo(name).isFile())
        return QFileInfo(name).absoluteFilePath();
    // AppDataLocation can come back empty; the check keeps the lookup from becoming a path at the
    // file system root.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data.isEmpty() && QFileInfo(data + QLatin1Char('/') + name).isFile())
        return data + QLatin1Char('/') + name;
    // completeBaseName drops the folder part and only the last suffix: "event.mp3" gives
    // "event.wav", and "a.b.mp3" gives "a.b.wav".
    const QString wav = QFileInfo(name).completeBaseName() + QStringLiteral(".wav");
    for (const QString& folder : defaultFolders)
        for (const QString& candidate : {name, wav}) {
            const QString path = folder + QLatin1Char('/') + candidate;
            if (QFileInfo(path).isFile())
                return path;
        }
    return QString();
}

QString CSoundOutput::CachedLocate(const QString& name)
{
    constexpr qint64 kLookupMs = 1000;
    // The lookup reruns for a new name, on first use, or once 1000 ms have passed. Alarms for
    // "alarm.wav" at 0 ms and 300 ms share one lookup, and one at 1200 ms looks again. An empty
    // result is cached as well.
    if (name != lastName_ || !lastLookup_.isValid() || lastLookup_.elapsed() >= kLookupMs) {
        lastPath_ = Locate(name);
        lastName_ = name;
        lastLookup_.start();
    }
    return lastPath_;
}

void CSoundOutput::StopAll()
{
    // Both players are stopped because either one may have played last.
    if (effect_)
        effect_->stop();
    if (player_)
        player_->stop();
}

void CSoundOutput::NoAudio(const QString& text)
{
    if (noAudioSaid_)
        return;
    // The flag is set before emitting, so a slot that calls Play again cannot make the signal fire
    // twice.
    noAudioSaid_ = true;
    emit noAudioOutput(text);
}

void CSoundOutput::Play(const QString& name)
{
    // Stopping comes first, so even the beep paths silence the previous sound.
    StopAll();
    // Asked once a second at most, like the files.
    constexpr qint64 kAudioCheckMs = 1000;
    if (!audioChecked_.isValid() || audioChecked_.elapsed() >= kAudioCheckMs) {
        // With no probe installed, audio counts as present.
        audioPresent_ = !audioOutputAvailable || audioOutputAvailable();
        audioChecked_.start();
    }
    if (!audioPresent_) {
        NoAudio(QStringLiteral("Звук тревог не слышен: в системе нет устройства вывода звука."));
        QApplication::beep();
        return;
    }
    const QString path = CachedLocate(name);
    if (path.isEmpty()) {
        QApplication::beep();
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    if (path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) {
        // Assigning a new pointer deletes the previous effect, and with it that effect's
        // statusChanged connection.
        effect_ = std::make_unique<QSoundEffect>();
        // The raw effect pointer stays valid for as long as the lambda can run, because the
        // connection dies with the effect.
        connect(effect_.get(), &QSoundEffect::statusChanged, this, [this, effect = effect_.get(), path] {
            if (effect->status() != QSoundEffect::Error)
                return;
            NoAudio(QStringLiteral("Звук тревог не слышен: файл %1 не удалось воспроизвести.").arg(path));
            QApplication::beep();
        });
        effect_->setSource(url);
        effect_->play();
        return;
    }
    // The output, the player and the error connection are created once, on the first non-.wav
    // sound, and reused after that.
    if (!player_) {
        audio_ = std::make_unique<QAudioOutput>();
        player_ = std::make_unique<QMediaPlayer>();
        player_->setAudioOutput(audio_.get());
        connect(player_.get(), &QMediaPlayer::errorOccurred, this, [this] {
            NoAudio(QStringLiteral("Звук не слышен: файл %1 не удалось воспроизвести.")
                        .arg(player_->source().toLocalFile()));
            QApplication::beep();
        });
    }
    player_->setSource(url);
    player_->play();
}
