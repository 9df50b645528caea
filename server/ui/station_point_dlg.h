#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;

// "Точка станции": a point's name, description and duty phone as a
// station's console edits them. "Сохранить" hands them to `save`, which
// writes them to the station's register and answers empty, or why it
// could not; the dialog stays open with that reason.
class CStationPointDlg final : public QDialog
{
    Q_OBJECT

public:
    CStationPointDlg(std::uint32_t serial, const QString& name, const QString& description, const QString& phone,
                     QWidget* parent = nullptr);

    std::function<QString(const QString& name, const QString& description, const QString& phone)> save;

    void accept() override;

    QLineEdit* nameEdit() const { return nameEdit_; }
    QLineEdit* descriptionEdit() const { return descriptionEdit_; }
    QLineEdit* phoneEdit() const { return phoneEdit_; }
    QLabel* errorLabel() const { return error_; }

private:
    QLineEdit* nameEdit_;
    QLineEdit* descriptionEdit_;
    QLineEdit* phoneEdit_;
    QLabel* error_;
};
