/*
 * Builds a horizontal row of QLabel sections that hide themselves when empty. SetSection sets a
 * section's text, colour and a dynamic "warning" property, then emits textChanged on the owning
 * line. NeededHeight tells the owner how tall the row must be at a given width.
 */
#include "server/ui/status_line.h"

#include <QHBoxLayout>
#include <QLabel>

const QColor CStatusLine::kWarningColour(200, 0, 0);

namespace {

// IsWarning reads this dynamic property back from the label.
const char kWarningProperty[] = "warning";

} // namespace

CStatusLine::CStatusLine(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("statusLine"));
    row_->setContentsMargins(0, 0, 0, 0);
    // This spacing feeds into NeededHeight through row_->spacing().
    row_->setSpacing(6);
}

QLabel* CStatusLine::AddSection(const QString& objectName, int controlId)
{
    auto* section = new QLabel(this);
    section->setObjectName(objectName);
    section->setProperty("controlId", controlId);
    section->setTextFormat(Qt::PlainText);
    section->setWordWrap(true);
    section->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    section->setFrameShape(QFrame::StyledPanel);
    section->setFrameShadow(QFrame::Sunken);
    section->setMargin(2);
    section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A section is hidden until it gets text. Stretch 1 gives the visible sections equal shares of
    // the width.
    section->hide();
    row_->addWidget(section, 1);
    return section;
}

void CStatusLine::SetSection(QLabel* section, const QString& text, bool warning)
{
    QPalette palette = section->palette();
    palette.setColor(QPalette::WindowText,
                     warning ? kWarningColour : section->parentWidget()->palette().color(QPalette::WindowText));
    section->setPalette(palette);
    section->setProperty(kWarningProperty, warning);
    section->setText(text);
    section->setVisible(!text.isEmpty());
    // textChanged is emitted only when the section's parent is a CStatusLine.
    if (auto* line = qobject_cast<CStatusLine*>(section->parentWidget()))
        emit line->textChanged();
}

bool CStatusLine::IsWarning(const QLabel* section) { return section->property(kWarningProperty).toBool(); }

int CStatusLine::NeededHeight(int width) const
{
    // Sections share the width by their stretch; each wraps within its
    // share, so the row is as high as its highest section.
    const QMargins margins = row_->contentsMargins();
    int visible = 0;
    for (const QLabel* section : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (!section->isHidden())
            ++visible;
    if (visible == 0)
        return 0;
    // For example, width 600, zero margins, spacing 6 and three visible sections give (600 - 12) /
    // 3 = 196 px each.
    const int share = (width - margins.left() - margins.right() - row_->spacing() * (visible - 1)) / visible;
    int height = 0;
    for (const QLabel* section : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (!section->isHidden())
            height = std::max(height, section->heightForWidth(share));
    return height + margins.top() + margins.bottom();
}
