#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// "Квитирование": confirms the acknowledgement of the alarms named in
// `what`, by `operatorName`, with an optional comment.
class CAckDlg final : public QDialog
{
    Q_OBJECT

public:
    CAckDlg(const QString& what, const QString& operatorName, QWidget* parent = nullptr);

    QString Comment() const;

private:
    QLineEdit* commentEdit_;
};
