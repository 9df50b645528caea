#pragma once

#include "server/alarms/alarm_settings.h"

#include <QGroupBox>

class QLineEdit;
class QSpinBox;

// The alarm part of "Установки": the operator's name, the sound's
// repetition and mute time, the escalation delay, the least time between
// two escalation messages, and the duty phone.
class CAlarmSettingsBox final : public QGroupBox
{
    Q_OBJECT

public:
    explicit CAlarmSettingsBox(QWidget* parent = nullptr);

    void Show(const T_ALARM_SETTINGS& settings);
    // The values as edited; an incomplete phone is no phone.
    T_ALARM_SETTINGS Values() const;

private:
    QLineEdit* operatorEdit_;
    QSpinBox* repeatEdit_;
    QSpinBox* muteEdit_;
    QSpinBox* escalationEdit_;
    QSpinBox* escalationIntervalEdit_;
    QLineEdit* phoneEdit_;
};
