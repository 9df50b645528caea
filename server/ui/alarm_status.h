#pragma once

#include <QObject>

class CServerCore;
class CStatusLine;
class QLabel;

// The alarm sections of the status line: the operator on duty, whether the
// alarm sound is muted and for how long, and, as a warning, what keeps
// alarms from being stored or escalated.
class CAlarmStatus final : public QObject
{
    Q_OBJECT

public:
    CAlarmStatus(CServerCore& core, CStatusLine& line, QObject* parent);

    // Brings the texts up to date; the window calls it every second and
    // whenever something they show changes.
    void Refresh();

    QLabel* operatorLabel() const { return operator_; }
    QLabel* soundLabel() const { return sound_; }
    QLabel* problemLabel() const { return problem_; }

private:
    CServerCore& core_;
    QLabel* operator_;
    QLabel* sound_;
    QLabel* problem_;
};
