/*
 * Builds the acknowledgement dialog: it shows what is being acknowledged and by which operator,
 * and takes an optional one-line comment. Comment returns the trimmed text once the dialog is
 * done.
 */
#include "server/ui/ack_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A comment is a line or two, not a report.
constexpr int kMaxComment = 500;

} // namespace

CAckDlg::CAckDlg(const QString& what, const QString& operatorName, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ackDlg"));
    setWindowTitle(QStringLiteral("Квитирование"));

    auto* whatLabel = new QLabel(what, this);
    whatLabel->setObjectName(QStringLiteral("ackWhat"));
    // Plain text, so markup-like characters in the alarm text are shown as they are.
    whatLabel->setTextFormat(Qt::PlainText);
    whatLabel->setWordWrap(true);
    auto* byLabel = new QLabel(QStringLiteral("Оператор: %1").arg(operatorName), this);
    byLabel->setObjectName(QStringLiteral("ackOperator"));
    byLabel->setTextFormat(Qt::PlainText);
    auto* commentLabel = new QLabel(QStringLiteral("Комментарий (необязательно):"), this);
    commentEdit_ = new QLineEdit(this);
    commentEdit_->setObjectName(QStringLiteral("ackComment"));
    // Typing stops at kMaxComment characters.
    commentEdit_->setMaxLength(kMaxComment);
    commentLabel->setBuddy(commentEdit_);

    auto* buttons = new QDialogButtonBox(this);
    auto* ack = buttons->addButton(QStringLiteral("Квитировать"), QDialogButtonBox::AcceptRole);
    ack->setObjectName(QStringLiteral("ackButton"));
    // As the default button, it accepts the dialog when Enter is pressed in the comment field.
    ack->setDefault(true);
    auto* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(whatLabel);
    layout->addWidget(byLabel);
    layout->addSpacing(6);
    layout->addWidget(commentLabel);
    layout->addWidget(commentEdit_);
    layout->addWidget(buttons);
    setMinimumWidth(380);
    // A window's layout does not ask its wrapped labels how high they are at
    // its width: the dialog is made as high as they need there.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // The width is 380 or the layout's hint, whichever is larger; the height is what the wrapped
    // labels need at that width, or the layout's minimum if that is taller.
    const int width = std::max(minimumWidth(), layout->totalSizeHint().width());
    resize(width, std::max(layout->totalHeightForWidth(width), layout->totalMinimumSize().height()));
    // The focus starts in the comment field, so the operator can type at once.
    commentEdit_->setFocus();
}

// Trimmed, so a comment made only of spaces comes back empty.
QString CAckDlg::Comment() const { return commentEdit_->text().trimmed(); }
