#pragma once

#include <QIcon>
#include <QRect>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

// The look shared by the server's windows and dialogs.

// The pictures of the event lists' image list, by icon position.
std::vector<QIcon> EventImageList();

// A list in report style: a table view without grid or row header, whole
// rows selected one at a time, not editable.
QTableView* MakeReportList(QWidget* parent, const QString& name, int id, QRect rect);

// Column widths as shares (percent) of the list's client width inside its
// frame less 16 pixels, fixed when the columns are made.
void SetColumnShares(QTableView* view, std::initializer_list<int> percents);

// Every text a pattern stands for: each '9' replaced by one digit, each 'X'
// by one hexadecimal digit, all alike ("99:99" gives "00:00" .. "99:99"),
// since a proportional font gives each digit its own width.
QStringList DigitPatterns(const QString& pattern);

// Every text an event list can show for an event: with the source prefixes
// or without, of every event or of the alarms only.
QStringList EventTextsForWidth(bool prefixed, bool alarmsOnly);

// The least width of `view` at which its columns, at these shares, hold the
// widest of their values whole (one list per column, in bold when `bold`;
// column 0 with its picture), in the view's present font.
int WidthForShares(const QTableView* view, std::initializer_list<int> percents,
                   const std::vector<QStringList>& widest, bool bold);

// The main window's point list ("Точка", "Последнее событие") and event
// list: their column shares, and the least width at which those hold their
// widest texts whole in the list's present font.
void SetPointListColumns(QTableView* view);
void SetEventListColumns(QTableView* view);
int PointListMinimumWidth(const QTableView* view);
int EventListMinimumWidth(const QTableView* view);
// A push button with a picture that darkens under the mouse and the hand
// cursor, placed by its template rectangle (dialog units).
QPushButton* MakePictureButton(QWidget* parent, const QString& text, const QString& name, int id,
                               const QString& picture, const QString& hotPicture, QRect units);

// Makes the field's font smaller, as far as needed, for each of `texts` to
// fit whole within the field at its present size.
void FitFontToField(QLineEdit* field, const QStringList& texts);
