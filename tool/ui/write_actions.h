#pragma once

class CTesmarkDlg;

// The main window's writes of the settings block: "Запись", and the change
// of the serial number behind the access code. Each tells its outcome in the
// window's outcome line under the controller's serial number.
class CWriteActions
{
public:
    explicit CWriteActions(CTesmarkDlg& window);

    // "Запись": what the window shows goes to the controller on the line.
    void OnWrite();
    // A double-click on "Ключ 16": access code, new serial number, write.
    void OnSerialChange();

private:
    void ReportWriteRefused();
    void ReportControllerChanged();

    CTesmarkDlg& window_;
};
