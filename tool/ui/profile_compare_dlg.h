#pragma once

#include "tool/device/profile_comparison.h"

#include <QDialog>

#include <vector>

class QTableWidget;

// "Сравнение с профилем": where the controller as read differs from a
// profile file, one row per setting with both values in words.
class CProfileCompareDlg : public QDialog
{
    Q_OBJECT

public:
    // heading names the controller and the file; note says what was not
    // compared (empty when everything was).
    CProfileCompareDlg(const QString& heading, const std::vector<T_PROFILEDIFF>& diffs, const QString& note,
                       QWidget* parent = nullptr);

    QTableWidget* Table() const { return table_; }

private:
    QTableWidget* table_ = nullptr;
};
