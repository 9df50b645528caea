/*
 * Keeps the times of the last play and of the mute's end, so that each Tick can decide whether the
 * alarm sound is due again.
 */
#include "server/alarms/alarm_sound.h"

#include "server/link/sound_player.h"

#include <QString>

const char16_t CAlarmSound::kAlarmSound[] = u"alarm.wav";

CAlarmSound::CAlarmSound(CSoundPlayer& player) : player_(player) {}

void CAlarmSound::AlarmRaised(std::int64_t now)
{
    lastPlayed_ = now;
    mutedUntil_ = 0;
}

void CAlarmSound::Mute(std::int64_t now) { mutedUntil_ = now + muteSeconds_; }

bool CAlarmSound::Tick(std::int64_t now, int openAlarms)
{
    if (openAlarms <= 0 || repeatSeconds_ == 0 || IsMuted(now))
        return false;
    // With a 10-second repeat and the last play at 100, a tick at 109 stays silent and a tick at
    // 110 plays.
    if (now - lastPlayed_ < repeatSeconds_)
        return false;
    player_.Play(QString::fromUtf16(kAlarmSound));
    lastPlayed_ = now;
    return true;
}
