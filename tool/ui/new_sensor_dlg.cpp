/*
 * Modal dialog that proposes a new serial number and puts it into the controller's register image.
 * The constructor shows the current serial and proposes one from the number last issued, as kept
 * in the tool's settings. The number is edited in a masked field of eight hexadecimal digits.
 * accept parses the field, raises the stored last number if needed and writes the serial into the
 * image's two serial words; nothing is sent to the device here. The image is held by reference, so
 * it must outlive the dialog.
 */
#include "tool/ui/new_sensor_dlg.h"

#include "common/dialog_units.h"
#include "tool/ui/fit_heights.h"
#include "common/settings_store.h"
#include "tool/device/device_texts.h"
#include "tool/device/register_image.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int kIdSerialText = 1034;
constexpr int kIdNumber = 1066;
constexpr int kDialogFontPoints = 8;
constexpr int kWidthUnits = 205;
constexpr int kHeightUnits = 46;
// Two groups of four hexadecimal digits, upper case; unfilled places show 0.
constexpr char kSerialMask[] = ">HHHH-HHHH;0";
constexpr int kSerialDigits = 8;

CSettingsStore Store()
{
    return CSettingsStore(QString::fromUtf16(Settings::kToolProgram));
}

QString Section()
{
    return QString::fromUtf16(Settings::kSettingSection);
}

QString LastSerial()
{
    return QString::fromUtf16(Settings::kLastSerial);
}

std::uint32_t Serial(const CRegisterImage& image)
{
    // The serial is two 16-bit words, high first: words 0x0012 and 0x3456 give 0x00123456.
    return std::uint32_t{image.settings.serialNumber[0].Get()} << 16 | image.settings.serialNumber[1].Get();
}

} // namespace

CNewSensorDlg::CNewSensorDlg(CRegisterImage& image, QWidget* parent) : QDialog(parent), image_(image)
{
    setObjectName(QStringLiteral("newSensor"));
    setWindowTitle(QStringLiteral("Новая схема"));
    QFont dialogFont = font();
    dialogFont.setPointSize(kDialogFontPoints);
    setFont(dialogFont);
    resize(DialogRect(this, 0, 0, kWidthUnits, kHeightUnits).size());

    auto* serialText = new QLabel(QStringLiteral("Датчик не подключен"), this);
    PlaceControl(serialText, kIdSerialText, "serialText", QRect(7, 7, 80, 32));
    serialText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* caption = new QLabel(QStringLiteral("Новый номер"), this);
    PlaceControl(caption, -1, "numberCaption", QRect(92, 7, 54, 9));
    number_ = new QLineEdit(this);
    PlaceControl(number_, kIdNumber, "number", QRect(92, 18, 50, 14));
    number_->setInputMask(QLatin1StringView(kSerialMask));
    caption->setBuddy(number_);

    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    PlaceControl(ok, 1, "ok", QRect(146, 7, 54, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    PlaceControl(cancel, 2, "cancel", QRect(146, 25, 54, 14));
    connect(ok, &QPushButton::clicked, this, &CNewSensorDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CNewSensorDlg::reject);

    serialText->setText(FormatSerial(image_));
    // One past the last number issued, unless the controller already
    // carries a larger one.
    proposal_ = Store().GetUInt(Section(), LastSerial(), 0) + 1;
    // With 0x0100 stored the proposal is 0x0101; if the image already holds 0x0200, that number
    // itself is proposed, without adding one.
    if (Serial(image_) > proposal_)
        proposal_ = Serial(image_);
    number_->setText(SerialNumberText(proposal_));
    FitHeights(this);
}

std::uint32_t CNewSensorDlg::ReadSerial(const QString& shown)
{
    std::uint32_t serial = 0;
    int digits = 0;
    for (const QChar c : shown) {
        // Reading stops after eight digits, so any further characters are ignored.
        if (digits == kSerialDigits)
            break;
        if (c == u'-')
            continue;
        int value = 0;
        if (c >= u'0' && c <= u'9')
            value = c.unicode() - u'0';
        else if (c >= u'A' && c <= u'F')
            value = c.unicode() - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            value = c.unicode() - u'a' + 10;
        // Every character other than '-' shifts in four bits, and one that is not a hex digit
        // counts as 0: "0012-3456" reads as 0x00123456.
        serial = serial << 4 | static_cast<std::uint32_t>(value);
        ++digits;
    }
    return serial;
}

void CNewSensorDlg::accept()
{
    newSerial_ = ReadSerial(number_->displayText());
    // "Last serial" moves before the number is written: a number lost to a
    // failed write costs nothing, one issued twice would name two controllers.
    CSettingsStore store = Store();
    // The stored number only rises; choosing a number below it leaves it as it is.
    if (newSerial_ > store.GetUInt(Section(), LastSerial(), 1))
        store.WriteString(Section(), LastSerial(), QString::number(newSerial_));
    // Only the image changes here: the high word goes to serialNumber[0] and the low word to [1],
    // the order Serial above reads them in.
    image_.settings.serialNumber[0].Set(static_cast<std::uint16_t>(newSerial_ >> 16));
    image_.settings.serialNumber[1].Set(static_cast<std::uint16_t>(newSerial_ & 0xFFFF));
    QDialog::accept();
}
