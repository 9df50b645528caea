#pragma once

#include "server/link/sound_player.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QMediaPlayer;
class QAudioOutput;
class QSoundEffect;

// Plays a sound asked for by name ("alarm.wav", "event.mp3"): a .wav with
// QSoundEffect, anything else with QMediaPlayer. A new sound stops one still
// playing. The file is looked up in the working directory first, then in
// the user's data folder, then among the program's own default sounds,
// where a name whose file is missing is also tried with ".wav". A sound
// that cannot be played gives the default beep; when the computer has no
// audio output at all, that is said once.
class CSoundOutput final : public QObject, public CSoundPlayer
{
    Q_OBJECT

public:
    explicit CSoundOutput(QObject* parent = nullptr);
    ~CSoundOutput() override;

    void Play(const QString& name) override;

    // The folders of the default sounds installed with the program: beside
    // the program, in the share folder that belongs to its bin folder (the
    // same in the build tree and installed).
    static QStringList DefaultSoundFolders();
    // The same for a program in `programFolder`.
    static QStringList DefaultSoundFolders(const QString& programFolder);
    // The file played for `name` now, or empty when there is none.
    QString Locate(const QString& name) const;

    // Where the default sounds are looked for; tests point it elsewhere.
    QStringList defaultFolders;
    // Whether the computer has an audio output (asked at most once a
    // second); tests replace it before the first sound.
    std::function<bool()> audioOutputAvailable;

signals:
    // No sound can be heard; said once per run.
    void noAudioOutput(const QString& text);

private:
    void StopAll();
    // Locate, looked up again once a second at most, so a burst of alarms
    // costs no file system calls.
    QString CachedLocate(const QString& name);
    void NoAudio(const QString& text);

    QString lastName_;
    QString lastPath_;
    QElapsedTimer lastLookup_;
    bool noAudioSaid_ = false;
    QElapsedTimer audioChecked_;
    bool audioPresent_ = true;

    std::unique_ptr<QSoundEffect> effect_;
    std::unique_ptr<QAudioOutput> audio_;
    std::unique_ptr<QMediaPlayer> player_;
};
