#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

// The main window's status line: a row of separate sections, each a label
// of its own, that wrap their text rather than cut it. A section with no
// text takes no room. Each part of the server that has something to say
// adds its own section and keeps its text up to date; a warning is shown in
// red.
class CStatusLine final : public QWidget
{
    Q_OBJECT

public:
    static const QColor kWarningColour;

    explicit CStatusLine(QWidget* parent = nullptr);

    // A new section at the right end of the row. `objectName` finds it in
    // tests; `controlId` is the template id it carries, if any (-1 none).
    QLabel* AddSection(const QString& objectName, int controlId = -1);
    // The section's text, plain; `warning` shows it in red.
    static void SetSection(QLabel* section, const QString& text, bool warning = false);
    static bool IsWarning(const QLabel* section);

    // Height the row needs at `width` so that no section cuts its text.
    int NeededHeight(int width) const;

signals:
    // A section's text changed: the row may need another height.
    void textChanged();

private:
    QHBoxLayout* row_;
};
