#include "server/ui/alarm_settings_box.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace {

const QString kPhoneMask = QStringLiteral("+7(999)999-99-99;_");
constexpr qsizetype kPhoneDigits = 10;
constexpr int kMaxRepeatSeconds = 3600;
constexpr int kMaxMuteMinutes = 600;
constexpr int kMaxEscalationMinutes = 1440;

QSpinBox* MakeSpin(QWidget* parent, const QString& name, int minimum, int maximum, const QString& zeroText)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    spin->setSpecialValueText(zeroText);
    return spin;
}

} // namespace

CAlarmSettingsBox::CAlarmSettingsBox(QWidget* parent) : QGroupBox(QStringLiteral("Тревоги"), parent)
{
    setObjectName(QStringLiteral("alarmSettings"));
    operatorEdit_ = new QLineEdit(this);
    operatorEdit_->setObjectName(QStringLiteral("operatorEdit"));
    repeatEdit_ = MakeSpin(this, QStringLiteral("repeatEdit"), 0, kMaxRepeatSeconds, QStringLiteral("один раз"));
    muteEdit_ = MakeSpin(this, QStringLiteral("muteEdit"), 1, kMaxMuteMinutes, QString());
    escalationEdit_ = MakeSpin(this, QStringLiteral("escalationEdit"), 0, kMaxEscalationMinutes, QStringLiteral("нет"));
    phoneEdit_ = new QLineEdit(this);
    phoneEdit_->setObjectName(QStringLiteral("dutyPhoneEdit"));
    phoneEdit_->setInputMask(kPhoneMask);

    auto* form = new QFormLayout(this);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->addRow(QStringLiteral("Оператор:"), operatorEdit_);
    form->addRow(QStringLiteral("Повтор звука тревоги, с:"), repeatEdit_);
    form->addRow(QStringLiteral("Выключать звук на, мин:"), muteEdit_);
    form->addRow(QStringLiteral("SMS дежурному через, мин:"), escalationEdit_);
    form->addRow(QStringLiteral("Телефон дежурного:"), phoneEdit_);
}

void CAlarmSettingsBox::Show(const T_ALARM_SETTINGS& settings)
{
    operatorEdit_->setText(settings.operatorName);
    repeatEdit_->setValue(settings.repeatSeconds);
    muteEdit_->setValue(settings.muteMinutes);
    escalationEdit_->setValue(settings.escalationMinutes);
    phoneEdit_->setText(settings.dutyPhone);
}

T_ALARM_SETTINGS CAlarmSettingsBox::Values() const
{
    T_ALARM_SETTINGS settings;
    settings.operatorName = operatorEdit_->text().trimmed();
    settings.repeatSeconds = repeatEdit_->value();
    settings.muteMinutes = muteEdit_->value();
    settings.escalationMinutes = escalationEdit_->value();
    QString digits;
    for (const QChar c : phoneEdit_->text().mid(2)) // after "+7"
        if (c.isDigit())
            digits += c;
    settings.dutyPhone = digits.size() == kPhoneDigits ? digits : QString();
    return settings;
}
