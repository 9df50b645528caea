/*
 * Runs the main window's two writes of the settings block: "Запись", and the serial number change
 * behind the access code. Both call the window device's WriteSettings and read its result flags in
 * a fixed order, stopping at the first that is set. Each outcome goes to the window's outcome line
 * under a controller serial. Failures the user must act on also get a message box.
 */
#include "tool/ui/write_actions.h"

#include "tool/device/device_texts.h"
#include "tool/ui/control_marks.h"
#include "tool/ui/new_sensor_dlg.h"
#include "tool/ui/password_dlg.h"
#include "tool/ui/profile_actions.h"
#include "tool/ui/tesmark_dlg.h"

#include <QDialog>

CWriteActions::CWriteActions(CTesmarkDlg& window) : window_(window) {}

void CWriteActions::OnWrite()
{
    CTesmarkDevice& device = window_.Device();
    window_.Profiles()->Marks()->Clear();
    // Taken before the write so failure outcomes are filed under the controller that was held.
    // Success is filed under the serial held after the write.
    const QString serial = device.HeldSerial();
    const T_WRITERESULT result = device.WriteSettings();
    // A different controller is tested first, so a result with this flag set reports only the
    // other device, whatever its other fields hold.
    if (result.changed) {
        window_.ShowOutcome(serial, QStringLiteral("настройки не записаны: на линии другое устройство"));
        ReportControllerChanged();
        return;
    }
    if (result.invalid) {
        window_.ShowOutcome(serial, QStringLiteral("настройки не записаны: исправьте адрес или порт сервера"));
        return;
    }
    if (result.refused) {
        ReportWriteRefused();
        return;
    }
    // Settings are judged by code, then keys by keysCode. Only when both are written does the time
    // of the write appear.
    if (!result.Written())
        window_.ShowOutcome(serial, QStringLiteral("настройки не записаны: %1").arg(FailureReason(result.code)));
    else if (!result.KeysWritten())
        window_.ShowOutcome(serial, QStringLiteral("ключи не записаны: %1").arg(FailureReason(result.keysCode)));
    else
        window_.ShowOutcome(device.HeldSerial(), QStringLiteral("настройки записаны в %1").arg(StatusTime(result.time)));
}

void CWriteActions::OnSerialChange()
{
    // The poll goes on during both dialogs; WriteSettings stops and
    // restarts it.
    CTesmarkDevice& device = window_.Device();
    CPasswordDlg password(&window_);
    // The window may start closing while a dialog is open; a close during either dialog ends the
    // change before anything is written.
    if (password.exec() != QDialog::Accepted || window_.Closing())
        return;
    CNewSensorDlg newSensor(device.image, &window_);
    if (newSensor.exec() != QDialog::Accepted || window_.Closing())
        return;
    const QString serial = SerialNumberText(newSensor.NewSerial());
    // The serial held before writing labels the failure outcome. On success the outcome uses the
    // serial held afterwards.
    const QString before = device.HeldSerial();
    const T_WRITERESULT result = device.WriteSettings();
    if (result.Written()) {
        window_.ShowOutcome(device.HeldSerial(), QStringLiteral("серийный номер %1 записан в %2").arg(serial, StatusTime(result.time)));
        return;
    }
    // The outcome line is set first, then one message picked by the flags. Here invalid is tested
    // before changed, unlike OnWrite. The last branch covers a plain write failure with its
    // reason.
    window_.ShowOutcome(before, QStringLiteral("серийный номер %1 не записан").arg(serial));
    // The number is spent ("Last serial" has moved on): the installer needs
    // to know it did not reach the controller.
    if (result.invalid)
        window_.ShowMessage(QStringLiteral("Серийный номер %1 не записан: исправьте адрес или порт сервера "
                                           "и повторите смену номера.")
                                .arg(serial));
    else if (result.changed)
        window_.ShowMessage(QStringLiteral("Серийный номер %1 не записан: на линии другое устройство.\n"
                                           "Дождитесь, когда появится его серийный номер, и повторите смену номера.")
                                .arg(serial));
    else if (result.refused)
        window_.ShowMessage(QStringLiteral("Серийный номер %1 не записан: настройки устройства ещё не прочитаны.\n"
                                           "Дождитесь, когда появится серийный номер устройства, и повторите смену "
                                           "номера.")
                                .arg(serial));
    else
        window_.ShowMessage(QStringLiteral("Серийный номер %1 не записан: %2.\n"
                                           "Проверьте подключение устройства и повторите смену номера.")
                                .arg(serial, FailureReason(result.code)));
}

void CWriteActions::ReportWriteRefused()
{
    window_.ShowMessage(QStringLiteral("Настройки устройства ещё не прочитаны, запись отменена.\n"
                                       "Дождитесь, когда появится серийный номер устройства, и повторите запись."));
}

void CWriteActions::ReportControllerChanged()
{
    window_.ShowMessage(QStringLiteral("На линии другое устройство: его серийный номер не тот, что был прочитан. "
                                       "Запись отменена.\n"
                                       "Дождитесь, когда его настройки будут прочитаны: несохранённые изменения "
                                       "окна будут предложены для него."));
}
