#pragma once

#include "server/service/database_settings.h"

#include <QWidget>

class CDatabaseProbe;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
struct T_DATABASE_CHECK;

// The "База данных" page of "Установки": SQLite on this computer or the
// station's PostgreSQL server, and "Проверить", which connects with the
// values as typed and says what it found, without holding up the window.
class CDatabasePage final : public QWidget
{
    Q_OBJECT

public:
    explicit CDatabasePage(QWidget* parent = nullptr);
    ~CDatabasePage() override;

    void Show(const T_DATABASE_SETTINGS& settings);
    T_DATABASE_SETTINGS Values() const;
    // Starts "Проверить" with the values as typed; `sqliteFile` is the file
    // a desk would use.
    void Check();
    void SetSqliteFile(const QString& file) { sqliteFile_ = file; }
    bool IsChecking() const;

signals:
    void checked(bool ok, const QString& text);

private:
    void DriverChanged();
    void Checked(const T_DATABASE_CHECK& result);

    QComboBox* driverBox_;
    QLineEdit* hostEdit_;
    QSpinBox* portEdit_;
    QLineEdit* nameEdit_;
    QLineEdit* userEdit_;
    QLineEdit* passwordEdit_;
    QPushButton* checkButton_;
    QLabel* resultLabel_;
    CDatabaseProbe* probe_;
    QString sqliteFile_;
};
