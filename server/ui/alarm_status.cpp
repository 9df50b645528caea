#include "server/ui/alarm_status.h"

#include "common/clock.h"
#include "server/core/server_core.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

QLabel* MakeSection(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

CAlarmStatus::CAlarmStatus(CServerCore& core, QWidget* parent) : QWidget(parent), core_(core)
{
    setObjectName(QStringLiteral("alarmStatus"));
    operator_ = MakeSection(this, QStringLiteral("operatorStatus"));
    sound_ = MakeSection(this, QStringLiteral("muteStatus"));
    problem_ = MakeSection(this, QStringLiteral("alarmProblemStatus"));
    problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(operator_);
    row->addWidget(sound_);
    row->addWidget(problem_, 1);
    Refresh();
}

void CAlarmStatus::Refresh()
{
    operator_->setText(QStringLiteral("Оператор: %1").arg(core_.alarmBook().operatorName()));
    const std::int64_t left = core_.alarmSound().MuteLeft(core_.pointBase().Clock().Now());
    sound_->setText(left > 0 ? QStringLiteral("Звук выключен ещё на %1:%2")
                                   .arg(left / 60)
                                   .arg(left % 60, 2, 10, QLatin1Char('0'))
                             : QString());
    sound_->setVisible(left > 0);
    QStringList problems;
    if (!core_.alarmBook().storeProblem().isEmpty())
        problems << core_.alarmBook().storeProblem();
    if (const QString escalation = core_.escalation().Problem(); !escalation.isEmpty())
        problems << escalation;
    problem_->setText(problems.join(QStringLiteral("; ")));
    problem_->setToolTip(problem_->text());
}
