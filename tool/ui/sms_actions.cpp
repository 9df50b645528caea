/*
 * Runs the SMS editor over the controller on the line. Polling stops for the whole run and
 * restarts at the slow rate on every way out. The user first confirms the phone number warning,
 * then the controller's settings must be loaded, and only then does the editor run under SMS
 * patience with the window's write interval. It proposes any profile texts pending for this
 * serial. Afterwards the outcome line reports a full write, a stop because another controller came
 * on the line, a partial write, or a write that failed; a cancel with no write attempted reports
 * nothing.
 */
#include "tool/ui/sms_actions.h"

#include "common/settings_store.h"
#include "tool/device/device_texts.h"
#include "tool/device/sms_patience.h"
#include "tool/ui/profile_actions.h"
#include "tool/ui/sms_edit_dlg.h"
#include "tool/ui/tesmark_dlg.h"

#include <QMessageBox>

CSmsActions::CSmsActions(CTesmarkDlg& window) : window_(window) {}

void CSmsActions::OnSendSms()
{
    CTesmarkDevice& device = window_.Device();
    window_.StopPoll();
    QMessageBox question(QMessageBox::NoIcon, QString::fromUtf16(Settings::kToolProgram),
                         QStringLiteral("Перед редакцией сообщений необходимо установить правильно телефонный номер"),
                         QMessageBox::Ok | QMessageBox::Cancel, &window_);
    // The window may start closing while the box is open; in that case the editor is not opened
    // either.
    if (question.exec() != QMessageBox::Ok || window_.Closing()) {
        window_.StartPoll(CTesmarkDevice::kSlowPollMs);
        return;
    }
    // The texts are addressed to the SMS phone of the settings block: those
    // of the controller on the line, read now if they are not yet.
    if (!device.LoadSettingsNow()) {
        window_.ShowMessage(QStringLiteral("Настройки устройства ещё не прочитаны, редактор SMS не открыт.\n"
                                           "Дождитесь, когда появится серийный номер устройства, и повторите."));
        window_.StartPoll(CTesmarkDevice::kSlowPollMs);
        return;
    }
    // The serial held now decides which pending profile texts are proposed, and it names the
    // controller when nothing was written.
    const QString serial = device.HeldSerial();
    {
        CSmsPatience patience(device.master);
        CSMSEditDlg editor(device.master, device.image, &window_);
        editor.SetWriteInterval(window_.SmsWriteInterval());
        // A profile's texts were loaded for one controller: only its editor
        // proposes them.
        if (const auto* texts = window_.Profiles()->PendingSmsTextsFor(serial))
            editor.ProposeTexts(*texts);
        const bool written = editor.exec() == QDialog::Accepted;
        if (written) {
            // Pending texts are dropped only after a full write, so a cancelled or partial write
            // proposes them again next time.
            window_.Profiles()->SmsTextsWritten();
            window_.ShowOutcome(editor.WrittenTo(), QStringLiteral("тексты SMS записаны в %1").arg(StatusTime(device.Now())));
        } else if (!editor.MovedTo().isEmpty()) {
            // Another controller is on the line: its settings are read next.
            device.settingsLoaded = false;
            window_.ShowOutcome(editor.MovedTo(),
                                QStringLiteral("тексты SMS не записаны; части 1–%1 из %2 ушли в %3")
                                    .arg(editor.BlocksWritten())
                                    .arg(CSMSEditDlg::kBlocks)
                                    .arg(editor.WrittenTo()));
        } else if (editor.BlocksWritten() > 0) {
            window_.ShowOutcome(editor.WrittenTo(), QStringLiteral("тексты SMS записаны не полностью: %1 из %2 частей")
                                                        .arg(editor.BlocksWritten())
                                                        .arg(CSMSEditDlg::kBlocks));
        } else if (editor.WriteAsked()) {
            window_.ShowOutcome(serial, QStringLiteral("тексты SMS не записаны"));
        }
    }
    window_.StartPoll(CTesmarkDevice::kSlowPollMs);
}
