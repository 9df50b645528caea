/*
 * A group box of alarm settings that a caller fills with Show and reads back with Values. The two
 * calls only copy between a T_ALARM_SETTINGS and six editors: one line for the operator, four spin
 * boxes and one masked phone line laid out in a two-column grid. Values trims the name and keeps
 * the phone only when all its digits are typed.
 */
#include "server/ui/alarm_settings_box.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace {

const QString kPhoneMask = QStringLiteral("+7(999)999-99-99;_");
constexpr qsizetype kPhoneDigits = 10;
constexpr int kMaxRepeatSeconds = 3600;
constexpr int kMaxMuteMinutes = 600;
constexpr int kMaxEscalationMinutes = 1440;

// QSpinBox shows zeroText instead of the number when the value equals the minimum. An empty
// zeroText shows the plain number, so a minimum of 1 with no text is an ordinary spin box.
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
    // The minimum of 0 shows as "один раз", and the escalation box's 0 as "нет". Mute and the
    // escalation interval start at 1, so they have no such text.
    repeatEdit_ = MakeSpin(this, QStringLiteral("repeatEdit"), 0, kMaxRepeatSeconds, QStringLiteral("один раз"));
    muteEdit_ = MakeSpin(this, QStringLiteral("muteEdit"), 1, kMaxMuteMinutes, QString());
    escalationEdit_ = MakeSpin(this, QStringLiteral("escalationEdit"), 0, kMaxEscalationMinutes, QStringLiteral("нет"));
    escalationIntervalEdit_ =
        MakeSpin(this, QStringLiteral("escalationIntervalEdit"), 1, kMaxEscalationMinutes, QString());
    phoneEdit_ = new QLineEdit(this);
    phoneEdit_->setObjectName(QStringLiteral("dutyPhoneEdit"));
    // With this Qt input mask, each 9 takes an optional digit and unfilled places show as '_'. The
    // text() read back in Values keeps the literal "+7(", ")" and "-" characters.
    phoneEdit_->setInputMask(kPhoneMask);

    // The name and the phone take the whole width under their labels; the
    // numbers stand beside theirs.
    auto* grid = new QGridLayout(this);
    int row = 0;
    // The lambdas share `row` by reference, so the rows stack in call order. A wide field spends
    // two rows, label above field, each spanning both columns; a number spends one row, label in
    // column 0 and spin box in column 1.
    auto addWide = [&](const QString& label, QWidget* field) {
        auto* text = new QLabel(label, this);
        text->setBuddy(field);
        grid->addWidget(text, row++, 0, 1, 2);
        grid->addWidget(field, row++, 0, 1, 2);
    };
    auto addNumber = [&](const QString& label, QWidget* field) {
        auto* text = new QLabel(label, this);
        text->setBuddy(field);
        grid->addWidget(text, row, 0);
        grid->addWidget(field, row++, 1);
    };
    addWide(QStringLiteral("Оператор:"), operatorEdit_);
    addNumber(QStringLiteral("Повтор звука тревоги, с:"), repeatEdit_);
    addNumber(QStringLiteral("Выключать звук на, мин:"), muteEdit_);
    addNumber(QStringLiteral("SMS дежурному через, мин:"), escalationEdit_);
    addNumber(QStringLiteral("Между SMS дежурному, мин:"), escalationIntervalEdit_);
    addWide(QStringLiteral("Телефон дежурного:"), phoneEdit_);
    // Column 0 takes the spare width, which keeps the spin boxes in column 1 at their natural
    // width.
    grid->setColumnStretch(0, 1);
}

void CAlarmSettingsBox::Show(const T_ALARM_SETTINGS& settings)
{
    operatorEdit_->setText(settings.operatorName);
    // QSpinBox::setValue clamps to the box's range, so a stored value outside it, such as a mute
    // of 0 minutes, shows and is read back as the nearest bound.
    repeatEdit_->setValue(settings.repeatSeconds);
    muteEdit_->setValue(settings.muteMinutes);
    escalationEdit_->setValue(settings.escalationMinutes);
    escalationIntervalEdit_->setValue(settings.escalationIntervalMinutes);
    phoneEdit_->setText(settings.dutyPhone);
}

T_ALARM_SETTINGS CAlarmSettingsBox::Values() const
{
    T_ALARM_SETTINGS settings;
    settings.operatorName = operatorEdit_->text().trimmed();
    settings.repeatSeconds = repeatEdit_->value();
    settings.muteMinutes = muteEdit_->value();
    settings.escalationMinutes = escalationEdit_->value();
    settings.escalationIntervalMinutes = escalationIntervalEdit_->value();
    QString digits;
    for (const QChar c : phoneEdit_->text().mid(2)) // after "+7"
        if (c.isDigit())
            digits += c;
    // "+7(912)345-67-89" leaves "9123456789", ten digits, which are kept. "+7(912)34_-__-__"
    // leaves five, so the phone becomes an empty string.
    settings.dutyPhone = digits.size() == kPhoneDigits ? digits : QString();
    return settings;
}
