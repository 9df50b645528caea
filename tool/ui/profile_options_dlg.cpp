/*
 * Asks with two check boxes, under a wrapped explanation, whether the serial number and the keys
 * go with a profile, then closes with OK or Cancel. A box whose text is empty is hidden, and its
 * accessor reports false even if it is ticked. A caller therefore asks only what applies by
 * passing an empty text for the other box.
 */
#include "tool/ui/profile_options_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Wide enough for the explanation to wrap into a few lines.
constexpr int kMinimumWidth = 420;

} // namespace

CProfileOptionsDlg::CProfileOptionsDlg(const QString& title, const QString& text, const QString& serialText,
                                       const QString& keysText, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("profileOptions"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    serial_ = new QCheckBox(serialText, this);
    serial_->setObjectName(QStringLiteral("withSerial"));
    // The box is hidden rather than left out, so serial_ and keys_ are never null when WithSerial
    // and WithKeys read them.
    serial_->setVisible(!serialText.isEmpty());
    layout->addWidget(serial_);
    keys_ = new QCheckBox(keysText, this);
    keys_->setObjectName(QStringLiteral("withKeys"));
    keys_->setVisible(!keysText.isEmpty());
    layout->addWidget(keys_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(kMinimumWidth);
}

bool CProfileOptionsDlg::WithSerial() const
{
    // The text test keeps a hidden box from counting, whatever its checked state.
    return serial_->isChecked() && !serial_->text().isEmpty();
}

bool CProfileOptionsDlg::WithKeys() const
{
    return keys_->isChecked() && !keys_->text().isEmpty();
}
