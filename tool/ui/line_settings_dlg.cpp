/*
 * Modal dialog that edits a serial line record: baud rate, data bits, parity and stop bits, each a
 * labelled combo box. The constructor fills each combo with codes as item data and selects the
 * record's current code. accept copies the chosen codes back into the record and only then closes,
 * while Cancel leaves the record untouched. The record is held by pointer, not owned, so it must
 * outlive the dialog.
 */
#include "tool/ui/line_settings_dlg.h"

#include "common/dialog_units.h"
#include "tool/ui/fit_heights.h"
#include "common/serial_device.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kDialogFontPoints = 8;
constexpr int kWidthUnits = 170;
constexpr int kHeightUnits = 100;
constexpr int kRowTop = 7;
constexpr int kRowStep = 18;

// Codes as the settings store keeps them, with their names.
struct T_CHOICE
{
    int code;
    const char16_t* text;
};
constexpr T_CHOICE kDataBits[] = {{5, u"5"}, {6, u"6"}, {7, u"7"}, {8, u"8"}};
constexpr T_CHOICE kParities[] = {{0, u"Нет"}, {1, u"Нечёт"}, {2, u"Чёт"}, {3, u"Маркер"}, {4, u"Пробел"}};
constexpr T_CHOICE kStopBits[] = {{0, u"1"}, {1, u"1.5"}, {2, u"2"}};

template <std::size_t N>
void Fill(QComboBox* combo, const T_CHOICE (&choices)[N], int current)
{
    for (const T_CHOICE& c : choices)
        combo->addItem(QString::fromUtf16(c.text), c.code);
    // A record code missing from the table makes findData return -1, which leaves nothing
    // selected; Chosen then keeps the record's own value on accept.
    combo->setCurrentIndex(combo->findData(current));
}

// The chosen code, or the one the record holds when nothing is chosen.
template <typename T>
T Chosen(const QComboBox* combo, T held)
{
    // The cast targets the type deduced from held, which is the record field's own type.
    return combo->currentIndex() < 0 ? held : static_cast<T>(combo->currentData().toLongLong());
}

} // namespace

CLineSettingsDlg::CLineSettingsDlg(const QString& portName, T_SERIALLINE* record, QWidget* parent)
    : QDialog(parent), record_(record)
{
    setObjectName(QStringLiteral("lineSettings"));
    setWindowTitle(QStringLiteral("Параметры линии: %1").arg(portName));
    QFont dialogFont = font();
    dialogFont.setPointSize(kDialogFontPoints);
    // The point size is set before any size is converted from dialog units below, so every
    // conversion sees the same font.
    setFont(dialogFont);
    resize(DialogRect(this, 0, 0, kWidthUnits, kHeightUnits).size());

    baudRate_ = AddRow(0, QStringLiteral("Скорость (бит/с):"), "baudRate");
    for (const std::uint32_t rate : SettableBaudRates())
        baudRate_->addItem(QString::number(rate), QVariant::fromValue<qlonglong>(rate));
    // Rates are kept as qlonglong item data, so the record's rate is wrapped the same way for the
    // lookup; a rate outside SettableBaudRates selects nothing.
    baudRate_->setCurrentIndex(baudRate_->findData(QVariant::fromValue<qlonglong>(record->baudRate)));
    dataBits_ = AddRow(1, QStringLiteral("Биты данных:"), "dataBits");
    Fill(dataBits_, kDataBits, record->dataBits);
    parity_ = AddRow(2, QStringLiteral("Чётность:"), "parity");
    Fill(parity_, kParities, record->parity);
    stopBits_ = AddRow(3, QStringLiteral("Стоповые биты:"), "stopBits");
    Fill(stopBits_, kStopBits, record->stopBits);

    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    // Across the 170-unit width OK spans 48 to 102 and Cancel 108 to 162, both at y 79, leaving 8
    // units at the right edge.
    PlaceControl(ok, 1, "ok", QRect(kWidthUnits - 122, kHeightUnits - 21, 54, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    PlaceControl(cancel, 2, "cancel", QRect(kWidthUnits - 62, kHeightUnits - 21, 54, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    FitHeights(this);
}

QComboBox* CLineSettingsDlg::AddRow(int row, const QString& caption, const char* name)
{
    // Rows start at 7 and are 18 units apart, so row 3 starts at 61; the label sits 2 units lower
    // so its 10-unit height is centred on the 14-unit combo.
    const int y = kRowTop + kRowStep * row;
    auto* label = new QLabel(caption, this);
    // The caption's object name is the combo's name plus "Caption", e.g. "baudRateCaption".
    PlaceControl(label, -1, QByteArray(name).append("Caption").constData(), QRect(7, y + 2, 80, 10));
    auto* combo = new QComboBox(this);
    PlaceControl(combo, -1, name, QRect(90, y, 73, 14));
    label->setBuddy(combo);
    return combo;
}

void CLineSettingsDlg::accept()
{
    // All four fields are written only on OK, each keeping its old value where its combo has no
    // selection.
    record_->baudRate = Chosen(baudRate_, record_->baudRate);
    record_->dataBits = Chosen(dataBits_, record_->dataBits);
    record_->parity = Chosen(parity_, record_->parity);
    record_->stopBits = Chosen(stopBits_, record_->stopBits);
    QDialog::accept();
}
