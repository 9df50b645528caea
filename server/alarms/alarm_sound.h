#pragma once

#include <cstdint>

class CSoundPlayer;

// The sound that insists: while any alarm is open, the alarm sound plays
// again every `repeatSeconds` (0: only once, when the alarm comes). Muting
// silences it for `muteSeconds` or until a new alarm comes, whichever is
// first; it acknowledges nothing. Driven by Tick with the server's clock.
class CAlarmSound
{
public:
    static const char16_t kAlarmSound[];

    explicit CAlarmSound(CSoundPlayer& player);

    void SetRepeatSeconds(int seconds) { repeatSeconds_ = seconds < 0 ? 0 : seconds; }
    void SetMuteSeconds(int seconds) { muteSeconds_ = seconds < 1 ? 1 : seconds; }
    int RepeatSeconds() const { return repeatSeconds_; }

    // A new alarm came and its sound has just played: the mute ends and the
    // repetition counts from now.
    void AlarmRaised(std::int64_t now);
    // "Выключить звук".
    void Mute(std::int64_t now);
    void Unmute() { mutedUntil_ = 0; }
    bool IsMuted(std::int64_t now) const { return now < mutedUntil_; }
    // Seconds of mute left; 0 when not muted.
    std::int64_t MuteLeft(std::int64_t now) const { return IsMuted(now) ? mutedUntil_ - now : 0; }
    // Plays the sound again when it is due; true when it played.
    bool Tick(std::int64_t now, int openAlarms);

private:
    CSoundPlayer& player_;
    int repeatSeconds_ = 10;
    int muteSeconds_ = 300;
    std::int64_t lastPlayed_ = 0;
    std::int64_t mutedUntil_ = 0;
};
