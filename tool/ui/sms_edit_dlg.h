#pragma once

#include "tool/device/register_image.h"
#include "tool/device/sms_pdu.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <optional>

class CModbus;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// "Редактор SMS": the eleven texts the controller sends, read from its SMS
// slots when the editor runs and written back one block per tick of the
// write timer, every PDU rebuilt for the SMS phone the controller holds.
// Writing goes only to the controller the register image was read from: OK
// checks its serial number, and so does every block after the first, since
// the cable may move while the blocks go out.
class CSMSEditDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kTexts = 11;
    static constexpr int kBlocks = 2 * kTexts;   // each slot in two blocks of 64 registers
    static constexpr int kWriteIntervalMs = 800;

    // master and image are the main window's, borrowed for one modal run.
    CSMSEditDlg(CModbus& master, const CRegisterImage& image, QWidget* parent = nullptr);

    // Reads the slots as soon as the editor's loop runs, then lets the user edit.
    int exec() override;
    void done(int result) override;

    // Texts to show instead of those read (a profile's), for the user to
    // confirm with OK.
    void ProposeTexts(const std::array<QString, kTexts>& texts) { proposed_ = texts; }

    // The period of the write timer; tests shorten it.
    void SetWriteInterval(int ms) { writeIntervalMs_ = ms; }
    int WriteInterval() const { return writeIntervalMs_; }
    QTimer* WriteTimer() const { return writeTimer_; }
    // True once reading has ended, whether every slot was read or not.
    bool SlotsRead() const { return slotsRead_; }
    const std::array<QString, kTexts>& Texts() const { return texts_; }
    // Blocks written by the last run of OK; kBlocks when every one was.
    int BlocksWritten() const { return blocksWritten_; }
    // OK was pressed: the user asked for the texts to be written.
    bool WriteAsked() const { return writeAsked_; }
    // The serial number of the controller the texts went to.
    QString WrittenTo() const;
    // The serial number found on the line when writing stopped because the
    // controller changed; empty when it did not.
    const QString& MovedTo() const { return movedTo_; }

    // Holding register of block b: 128 x (b + 1).
    static std::uint16_t BlockStart(int block);

private:
    void ReadSlots();
    void ShowTexts();
    void TakeTexts();
    // The controller on the line is the one the image was read from: its
    // settings into target_, false (with the reason in the status line)
    // when it is another one or does not answer.
    bool ReadTarget();
    // Before each block after the first: the same serial number is on the
    // line still. Stops writing and says which parts went where otherwise.
    bool StillTarget();
    void OnOk();
    void OnWriteTick();
    void SetStatus(const QString& text);
    // "12 / 56" beside text n, red once the text is full.
    void ShowCount(int n);

    std::array<QString, kTexts> texts_;
    std::optional<std::array<QString, kTexts>> proposed_;
    CModbus& master_;
    const CRegisterImage& image_;
    // The settings of the controller being written, read at OK: its serial
    // number and the SMS phone the PDUs are addressed to.
    T_SETTINGS target_{};
    QString movedTo_;
    T_SMSSLOT slotBuffer_{};
    std::uint8_t writeStep_ = 0;   // the next block to write
    QTimer* writeTimer_ = nullptr;
    int writeIntervalMs_ = kWriteIntervalMs;
    bool slotsRead_ = false;
    int blocksWritten_ = 0;
    bool writeAsked_ = false;
    std::array<QLineEdit*, kTexts> edits_{};
    std::array<QLabel*, kTexts> counts_{};
    QLabel* status_ = nullptr;
};
