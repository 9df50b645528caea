#pragma once

class CTesmarkDlg;

// "Отправка SMS": the SMS editor over the controller on the line, with the
// texts of a profile loaded for that controller proposed in it, and the
// outcome of its write in the window's outcome line.
class CSmsActions
{
public:
    explicit CSmsActions(CTesmarkDlg& window);

    void OnSendSms();

private:
    CTesmarkDlg& window_;
};
