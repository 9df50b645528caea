#pragma once

#include <QDialog>

#include <cstdint>

class CAlarmSettingsBox;
class QLineEdit;

// "Установки": the listening port, the base folder and the alarm settings,
// read from and written to the server's settings store. OK writes them;
// Cancel nothing.
class CSetupDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CSetupDlg(QWidget* parent = nullptr);

    std::uint32_t port = 0;
    QString folder;

    void accept() override;

private:
    void BrowseFolder();
    // The folder field grows with the path it shows.
    void FitFolder();

    QLineEdit* portEdit_;
    QLineEdit* folderEdit_;
    CAlarmSettingsBox* alarmBox_;
};
