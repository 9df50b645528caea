#include "server/ui/alarm_status.h"

#include "common/clock.h"
#include "server/core/server_core.h"
#include "server/ui/status_line.h"

#include <QLabel>

namespace {

// The line is laid out again on every change: only real changes go to it.
void Show(QLabel* section, const QString& text, bool warning)
{
    if (section->text() != text || CStatusLine::IsWarning(section) != warning || section->isHidden() != text.isEmpty())
        CStatusLine::SetSection(section, text, warning);
}

} // namespace

CAlarmStatus::CAlarmStatus(CServerCore& core, CStatusLine& line, QObject* parent)
    : QObject(parent),
      core_(core),
      operator_(line.AddSection(QStringLiteral("operatorStatus"))),
      sound_(line.AddSection(QStringLiteral("muteStatus"))),
      problem_(line.AddSection(QStringLiteral("alarmProblemStatus")))
{
    Refresh();
}

void CAlarmStatus::Refresh()
{
    Show(operator_, QStringLiteral("Оператор: %1").arg(core_.alarmBook().operatorName()), false);
    const std::int64_t left = core_.alarmSound().MuteLeft(core_.pointBase().Clock().Now());
    Show(sound_,
         left > 0 ? QStringLiteral("Звук выключен ещё на %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'))
                  : QString(),
         false);
    QStringList problems;
    if (!core_.alarmBook().storeProblem().isEmpty())
        problems << core_.alarmBook().storeProblem();
    if (const QString escalation = core_.escalation().Problem(); !escalation.isEmpty())
        problems << escalation;
    // Without a problem, the store's last news (caught up again, a damaged
    // file set aside) stays on the line.
    if (problems.isEmpty())
        Show(problem_, core_.alarmBook().storeNotice(), false);
    else
        Show(problem_, problems.join(QStringLiteral("; ")), true);
}
