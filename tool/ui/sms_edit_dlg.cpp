/*
 * Edits the controller's eleven SMS texts and writes them back block by block. exec schedules the
 * read of the texts inside the dialog's own loop, and ShowTexts fills the edits with either those
 * texts or proposed profile texts. OK first checks that the controller on the line is the one
 * whose image the editor was opened with. A single-shot timer then writes one block per tick, two
 * blocks per text, and rechecks the serial before every block after the first. The last block's
 * success accepts the dialog; a failure stops the run with its reason in the status line, and the
 * accessors tell the caller how far the write got.
 */
#include "tool/ui/sms_edit_dlg.h"

#include "common/dialog_units.h"
#include "tool/ui/fit_heights.h"
#include "common/settings_store.h"
#include "tool/device/controller_read.h"
#include "tool/device/device_texts.h"
#include "tool/device/setting_fields.h"
#include "tool/modbus/modbus.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>


namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kFirstEditId = 1065;   // .. 1075
constexpr int kStatusId = 1076;
constexpr int kDialogFontPoints = 8;

// Template in dialog units: a label and an edit per text, the status line
// and the buttons below them.
constexpr int kWidthUnits = 340;
constexpr int kHeightUnits = 228;
constexpr int kRowTop = 7;
constexpr int kRowStep = 18;
constexpr int kLabelX = 7;
constexpr int kLabelWidth = 96;
constexpr int kEditX = 106;
constexpr int kEditWidth = 197;
// The count of each text and its limit, right of the text.
constexpr int kCountX = kEditX + kEditWidth + 3;
constexpr int kCountWidth = 27;

constexpr std::uint16_t kBlockRegisters = CRegisterImage::kBlockRegisters;
// Each text's slot goes out in two blocks, and each block carries kHalf bytes, two per register.
constexpr std::size_t kHalf = kSmsSlotSize / 2;

const char16_t* const kLabels[CSMSEditDlg::kTexts] = {
    u"Проверка канала связи", u"Напряжение питания", u"Датчик освещенности", u"Датчик температуры 1",
    u"Датчик температуры 2",  u"Датчик 1 (отключение)", u"Датчик 2",         u"Датчик 3 ",
    u"Угол наклона",          u"Снят с охраны",         u"Поставлен на охрану",
};

} // namespace

CSMSEditDlg::CSMSEditDlg(CModbus& master, const CRegisterImage& image, QWidget* parent)
    : QDialog(parent), master_(master), image_(image)
{
    setObjectName(QStringLiteral("smsEditor"));
    setWindowTitle(QStringLiteral("Редактор SMS"));
    QFont dialogFont = font();
    dialogFont.setPointSize(kDialogFontPoints);
    setFont(dialogFont);
    resize(DialogRect(this, 0, 0, kWidthUnits, kHeightUnits).size());

    for (int n = 0; n < kTexts; ++n) {
        // Row n starts at 7 + 18n, so the eleventh row starts at 187 and the footer at 7 + 198 + 4
        // = 209.
        const int y = kRowTop + kRowStep * n;
        auto* label = new QLabel(QString::fromUtf16(kLabels[n]), this);
        PlaceControl(label, -1, QByteArray("smsLabel" + QByteArray::number(n)).constData(),
                     QRect(kLabelX, y + 1, kLabelWidth, 12));
        auto* edit = new QLineEdit(this);
        PlaceControl(edit, kFirstEditId + n, QByteArray("smsText" + QByteArray::number(n)).constData(),
                     QRect(kEditX, y, kEditWidth, 13));
        label->setBuddy(edit);
        edit->setMaxLength(kSmsMaxLength);
        edits_[n] = edit;
        auto* count = new QLabel(this);
        PlaceControl(count, -1, QByteArray("smsCount" + QByteArray::number(n)).constData(),
                     QRect(kCountX, y + 1, kCountWidth, 12));
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        counts_[n] = count;
        // The count follows every change, and ShowCount is called once now for the empty edit.
        connect(edit, &QLineEdit::textChanged, this, [this, n] { ShowCount(n); });
        ShowCount(n);
    }
    const int footer = kRowTop + kRowStep * kTexts + 4;
    status_ = new QLabel(this);
    PlaceControl(status_, kStatusId, "status", QRect(kLabelX, footer + 2, 210, 12));

    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    PlaceControl(ok, kIdOk, "ok", QRect(kWidthUnits - 122, footer, 54, 16));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    PlaceControl(cancel, kIdCancel, "cancel", QRect(kWidthUnits - 62, footer, 54, 16));
    connect(ok, &QPushButton::clicked, this, &CSMSEditDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    writeTimer_ = new QTimer(this);
    writeTimer_->setObjectName(QStringLiteral("writeTimer"));
    writeTimer_->setSingleShot(true);
    connect(writeTimer_, &QTimer::timeout, this, &CSMSEditDlg::OnWriteTick);
    FitHeights(this);
}

std::uint16_t CSMSEditDlg::BlockStart(int block)
{
    // Block 0 starts at register 2·kBlockRegisters and block 1 at 4·kBlockRegisters; no block is
    // written below 2·kBlockRegisters.
    return static_cast<std::uint16_t>(2 * kBlockRegisters * (block + 1));
}

int CSMSEditDlg::exec()
{
    // Read inside the editor's own loop, so that a box reporting a failed
    // read belongs to a running editor and anything that closes the editor
    // (Cancel, a stop of the program) also ends it.
    QTimer::singleShot(0, this, &CSMSEditDlg::ReadSlots);
    return QDialog::exec();
}

void CSMSEditDlg::done(int result)
{
    // Blocks not written yet stay as they are in the controller.
    writeTimer_->stop();
    QDialog::done(result);
}

void CSMSEditDlg::ReadSlots()
{
    // A second exec finds the texts already read, so it neither reads again nor reapplies proposed
    // texts over the edits.
    if (slotsRead_)
        return;
    const std::uint16_t code = ReadControllerSmsTexts(master_, texts_);
    // The texts are marked read even on failure. The edits are filled before the failure box
    // appears.
    slotsRead_ = true;
    ShowTexts();
    if (code != MB_OK)
        QMessageBox::warning(this, QString::fromUtf16(Settings::kToolProgram), master_.ErrorMessage(code));
}

void CSMSEditDlg::ShowTexts()
{
    // Proposed texts replace the ones just read, and the status line says that OK will write them.
    if (proposed_) {
        texts_ = *proposed_;
        SetStatus(QStringLiteral("Тексты из профиля: «ОК» запишет их в устройство."));
    }
    for (int n = 0; n < kTexts; ++n)
        edits_[n]->setText(texts_[n]);
}

void CSMSEditDlg::TakeTexts()
{
    for (int n = 0; n < kTexts; ++n)
        texts_[n] = edits_[n]->text();
}

bool CSMSEditDlg::ReadTarget()
{
    std::vector<std::uint16_t> values;
    // Reads the first kBlockRegisters holding registers from 0 into a fresh image, to compare with
    // the image the editor was opened with.
    const std::uint16_t code = master_.ReadHoldingRegisters(kBlockRegisters, 0, values);
    if (code != MB_OK) {
        SetStatus(QStringLiteral("Тексты не записаны: %1.").arg(FailureReason(code)));
        return false;
    }
    CRegisterImage now;
    now.StoreHolding(0, values);
    if (SameController(now.settings, image_.settings)) {
        // target_ takes the settings just read, and BuildSmsPdu builds every block's PDU from
        // them.
        target_ = now.settings;
        return true;
    }
    SetStatus(QStringLiteral("Тексты не записаны: на линии другое устройство."));
    QMessageBox::warning(this, QString::fromUtf16(Settings::kToolProgram),
                         QStringLiteral("На линии другое устройство (%1), а не %2. Тексты не записаны.\n"
                                        "Закройте редактор и дождитесь, когда настройки устройства будут прочитаны.")
                             .arg(SerialWords(now.settings), SerialWords(image_.settings)));
    return false;
}

bool CSMSEditDlg::StillTarget()
{
    T_SETTINGS now = target_;
    const std::uint16_t code = ReadControllerSerial(master_, now);
    if (code == MB_OK && SameController(now, target_))
        return true;
    // writeStep_ has not moved yet, so block is the block about to be written. Rows and parts are
    // counted from zero: block 5 is row 2, part 1.
    const int block = writeStep_;
    if (code != MB_OK) {
        SetStatus(QStringLiteral("Строка %1, часть %2. %3").arg(block / 2).arg(block % 2).arg(master_.ErrorMessage(code)));
        return false;
    }
    // movedTo_ is set only when the read succeeded and showed another controller; a failed read
    // leaves it empty.
    movedTo_ = SerialWords(now);
    const QString text = QStringLiteral("Запись остановлена: на линии другое устройство, %1.\n"
                                        "Части 1–%2 из %3 записаны в устройство %4; в устройство %1 не записано ничего.\n"
                                        "Верните кабель на %4 и повторите запись, чтобы тексты были целыми.")
                             .arg(movedTo_)
                             .arg(blocksWritten_)
                             .arg(kBlocks)
                             .arg(WrittenTo());
    SetStatus(QStringLiteral("Остановлено: на линии %1.").arg(movedTo_));
    QMessageBox::warning(this, QString::fromUtf16(Settings::kToolProgram), text);
    return false;
}

QString CSMSEditDlg::WrittenTo() const
{
    return SerialWords(target_);
}

void CSMSEditDlg::OnOk()
{
    // The texts are addressed to the SMS phone of the controller on the
    // line, which must be the one read (the cable may have moved while the
    // editor was open).
    writeTimer_->stop();
    // A write counts as asked even if ReadTarget fails, so the caller can report that nothing was
    // written.
    writeAsked_ = true;
    movedTo_.clear();
    if (!ReadTarget())
        return;
    // OK while writing starts again from the first block.
    TakeTexts();
    writeStep_ = 0;
    blocksWritten_ = 0;
    writeTimer_->start(writeIntervalMs_);
}

void CSMSEditDlg::OnWriteTick()
{
    writeTimer_->stop();
    const int block = writeStep_;
    // The first block needs no check because ReadTarget has just made it.
    if (block > 0 && !StillTarget())
        return;
    // An even block begins a text: the buffer is zeroed and filled with the PDU of text block/2.
    // An odd block sends the second half of that same buffer, so a text's two blocks must go out
    // in this order. Block 3, for example, sends text 1's bytes from kHalf on.
    const std::size_t half = block % 2 ? kHalf : 0;
    if (half == 0) {
        // What follows the PDU's end means nothing; zeros keep it tidy.
        slotBuffer_.fill(0);
        BuildSmsPdu(texts_[block / 2], target_, slotBuffer_);
    }
    std::vector<std::uint16_t> values(kBlockRegisters);
    for (std::size_t i = 0; i < kBlockRegisters; ++i)
        values[i] = static_cast<std::uint16_t>(slotBuffer_[half + 2 * i] << 8 | slotBuffer_[half + 2 * i + 1]);
    const std::uint16_t code = master_.WriteMultipleRegisters(kBlockRegisters, BlockStart(block), values);
    // The step advances even on failure, but no timer is restarted, so the run stops there; OK
    // starts again from block 0.
    ++writeStep_;
    if (code != MB_OK) {
        SetStatus(QStringLiteral("Строка %1, часть %2. %3").arg(block / 2).arg(block % 2).arg(master_.ErrorMessage(code)));
        return;
    }
    ++blocksWritten_;
    SetStatus(QStringLiteral("Запись строки %1, часть %2.").arg(block / 2).arg(block % 2));
    // Only the last block's success accepts the dialog.
    if (block == kBlocks - 1)
        accept();
    else
        writeTimer_->start(writeIntervalMs_);
}

void CSMSEditDlg::ShowCount(int n)
{
    // The edit takes no more than a slot holds: the count shows where the
    // limit stands before a word is cut.
    const auto length = edits_[n]->text().size();
    counts_[n]->setText(QStringLiteral("%1 / %2").arg(length).arg(kSmsMaxLength));
    // The edit caps the length at the limit, so the count turns red exactly when the text is full.
    counts_[n]->setStyleSheet(length >= kSmsMaxLength ? QStringLiteral("color: #c00000;") : QString());
    counts_[n]->setToolTip(QStringLiteral("Знаков в тексте: %1 из %2").arg(length).arg(kSmsMaxLength));
}

void CSMSEditDlg::SetStatus(const QString& text)
{
    status_->setText(text);
}
