/*
 * Builds an editing dialog for one point's name, description and phone, and routes "Сохранить"
 * through the save callback. The constructor creates the fields, a hidden red error label, the
 * form and a minimum field width sized to the texts. accept closes the dialog only when save is
 * absent or returns an empty string. Otherwise it shows the returned reason and stays open. The
 * phone goes through CSignalInfoDlg's mask and converters in both directions.
 */
#include "server/ui/station_point_dlg.h"

#include "server/model/point_base.h"
#include "server/ui/signal_info_dlg.h"
#include "server/ui/status_line.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The widest the text fields grow for a long name, in pixels.
constexpr int kWidestField = 900;

} // namespace

// The edits and the label are parented to the dialog, which owns and deletes them.
CStationPointDlg::CStationPointDlg(std::uint32_t serial, const QString& name, const QString& description,
                                   const QString& phone, QWidget* parent)
    : QDialog(parent),
      nameEdit_(new QLineEdit(name, this)),
      descriptionEdit_(new QLineEdit(description, this)),
      phoneEdit_(new QLineEdit(this)),
      error_(new QLabel(this))
{
    setObjectName(QStringLiteral("stationPointDlg"));
    setWindowTitle(QStringLiteral("Точка %1").arg(CPointBase::SerialName(serial)));
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    descriptionEdit_->setObjectName(QStringLiteral("descriptionEdit"));
    phoneEdit_->setObjectName(QStringLiteral("phoneEdit"));
    // The stored phone is shown through CSignalInfoDlg's input mask, and PhoneFieldText converts
    // it to fit that mask.
    phoneEdit_->setInputMask(CSignalInfoDlg::kPhoneInputMask);
    phoneEdit_->setText(CSignalInfoDlg::PhoneFieldText(phone));
    error_->setObjectName(QStringLiteral("errorLabel"));
    error_->setWordWrap(true);
    // Only WindowText changes, to the same red that CStatusLine uses for warnings.
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, CStatusLine::kWarningColour);
    error_->setPalette(red);
    // The label stays hidden until a save fails.
    error_->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Серийный номер:"), new QLabel(CPointBase::SerialName(serial), this));
    form->addRow(QStringLiteral("Наименование:"), nameEdit_);
    form->addRow(QStringLiteral("Описание:"), descriptionEdit_);
    form->addRow(QStringLiteral("Телефон:"), phoneEdit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CStationPointDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CStationPointDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addWidget(buttons);
    // Wide enough for what the point holds, within reason.
    const QFontMetrics metrics = nameEdit_->fontMetrics();
    // The width is the largest of 40 'x's, the name and the description, plus two 'x's, capped at
    // kWidestField. With a 7 px 'x', a 500 px name gives 514, and a 1000 px description gives 900.
    const int width = std::min(std::max({metrics.horizontalAdvance(QLatin1Char('x')) * 40,
                                         metrics.horizontalAdvance(name), metrics.horizontalAdvance(description)})
                                   + metrics.horizontalAdvance(QLatin1Char('x')) * 2,
                               kWidestField);
    nameEdit_->setMinimumWidth(width);
    descriptionEdit_->setMinimumWidth(width);
}

void CStationPointDlg::accept()
{
    // Without a save callback, the dialog closes and nothing is saved. displayText still contains
    // the mask's blank characters, and PhoneValueOf turns that back into a stored value.
    const QString problem = save ? save(nameEdit_->text(), descriptionEdit_->text(),
                                        CSignalInfoDlg::PhoneValueOf(phoneEdit_->displayText()))
                                 : QString();
    if (!problem.isEmpty()) {
        error_->setText(QStringLiteral("Не сохранено: %1").arg(problem));
        error_->show();
        // adjustSize gives the newly shown, possibly wrapped, label room in the dialog.
        adjustSize();
        return;
    }
    QDialog::accept();
}
