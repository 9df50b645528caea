/*
 * Grows those labels, edits, buttons and combo boxes among a window's direct children that are
 * shorter than their text needs.
 */
#include "tool/ui/fit_heights.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

void FitHeights(QWidget* window)
{
    for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        int needed = 0;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            // Empty labels and picture labels are skipped; a word-wrapped label needs its text's
            // height at its current width.
            if (label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        } else if (qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractButton*>(control) ||
                   qobject_cast<QComboBox*>(control)) {
            needed = control->sizeHint().height();
        } else {
            continue;
        }
        if (control->height() >= needed)
            continue;
        QRect r = control->geometry();
        // Moving up by half the growth keeps the middle in place: a 14 pixel control that needs 20
        // moves up 3.
        r.moveTop(r.top() - (needed - r.height()) / 2);
        r.setHeight(needed);
        control->setGeometry(r);
    }
}
