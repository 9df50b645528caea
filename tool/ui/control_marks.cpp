/*
 * Draws red rounded frames around chosen controls of a window from a mouse-transparent overlay
 * that covers the window. An event filter on the window keeps the overlay the window's size. Mark
 * picks controls by their controlId property and shows the overlay only when it found some, and
 * paintEvent frames each picked control that is not hidden.
 */
#include "tool/ui/control_marks.h"

#include <QEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {

constexpr int kPenWidth = 2;
constexpr int kMargin = 2;   // pixels between a control and its frame
constexpr int kRadius = 3;

} // namespace

CControlMarks::CControlMarks(QWidget* window, const QColor& colour) : QWidget(window), colour_(colour)
{
    setObjectName(QStringLiteral("controlMarks"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    window->installEventFilter(this);
    hide();
}

void CControlMarks::Mark(const std::vector<int>& controlIds)
{
    marked_.clear();
    // Only the window's direct children are taken, because their geometry is in the window's
    // coordinates, which the overlay shares.
    for (QWidget* control : parentWidget()->findChildren<QWidget*>()) {
        if (control == this || control->parentWidget() != parentWidget())
            continue;
        const QVariant id = control->property("controlId");
        if (id.isValid() && std::find(controlIds.begin(), controlIds.end(), id.toInt()) != controlIds.end())
            marked_.push_back(control);
    }
    setGeometry(parentWidget()->rect());
    setVisible(!marked_.empty());
    // raise keeps the overlay above controls created after it.
    raise();
    update();
}

void CControlMarks::Clear()
{
    marked_.clear();
    hide();
}

bool CControlMarks::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void CControlMarks::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_, kPenWidth));
    painter.setBrush(Qt::NoBrush);
    for (const QWidget* control : marked_)
        if (!control->isHidden())
            painter.drawRoundedRect(control->geometry().adjusted(-kMargin, -kMargin, kMargin, kMargin), kRadius, kRadius);
}
