#pragma once

#include <QDialog>

#include <cstdint>

class CAlarmSettingsBox;
class CDatabasePage;
class QTabWidget;
class QLineEdit;

// "Установки": the listening port, the base folder and the alarm settings
// on one page, the database on another, read from and written to the
// server's settings store. OK writes them;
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
    QTabWidget* tabs_;
    CDatabasePage* databasePage_;
};
