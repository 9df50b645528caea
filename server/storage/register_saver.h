#pragma once

#include <QString>
#include <QTimer>

#include <functional>

class CPointBase;

// Writes the register when points register themselves by reporting, or a
// station's console changes one, so that a restart does not lose them.
// However many points arrive, the file is written at most once per
// kDelayMs: the first new point starts a single-shot timer and the points
// that follow before it fires ride along.
// Flush writes what is pending at once (the stop).
//
// It writes the register as it stands in memory, so points the operator
// saved keep exactly what the operator gave them.
class CRegisterSaver : public QObject
{
public:
    static constexpr int kDelayMs = 1000;

    explicit CRegisterSaver(const CPointBase& base, QObject* parent = nullptr);

    // A point joined the register.
    void PointAdded();
    // A point's name, description or phone changed outside the window (a
    // station's console): written the same way.
    void PointChanged() { PointAdded(); }
    // Writes now when something is pending.
    void Flush();
    bool Pending() const { return pending_; }
    // Off while the register file could not be read: a file that exists but
    // was not loaded must not be replaced by the points of this run alone.
    bool enabled = true;

    // Told once per run of failures, with the reason, and once when writing
    // works again.
    std::function<void(const QString& text)> onWarning;

private:
    void Save();

    const CPointBase& base_;
    QTimer timer_;
    bool pending_ = false;
    bool failing_ = false;
};
