#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

class QWidget;

// Lets a window whose controls stand at their template places grow: the
// room the window gains over its template size is handed to the controls by
// fixed shares, so the arrangement stays and the lists take the space. Each
// control is one line: which shares of the extra width and height move its
// left and top edges and widen and heighten it. Controls not named keep
// their place. The window cannot be made smaller than its template size.
//
// It also keeps the window's size, position and maximised state in the
// settings store, under a name of its own.
class CWindowStretch
{
public:
    struct Shares
    {
        double x = 0;      // of the extra width, added to the left edge
        double y = 0;      // of the extra height, added to the top edge
        double width = 0;  // of the extra width, added to the width
        double height = 0; // of the extra height, added to the height
    };

    // `window` has its controls at their template places and its template
    // size; `settingsName` names its entry in the settings store.
    CWindowStretch(QWidget* window, QString settingsName);

    // A control that moves or grows with the window.
    void Add(QWidget* control, Shares shares);

    // Height at the bottom of the window that the controls leave free (for
    // a status line whose height follows its texts); the window grows when
    // it cannot spare that much.
    void SetReservedHeight(int height);

    // Places the controls for the window's present size; call from the
    // window's resize event.
    void Apply();

    // The size, position and state the window had when last saved.
    void Restore();
    void Save() const;

    QSize TemplateSize() const { return templateSize_; }

private:
    struct Entry
    {
        QWidget* control;
        QRect place;
        Shares shares;
    };

    QWidget* window_;
    QString settingsName_;
    QSize templateSize_;
    int reserved_ = 0;
    std::vector<Entry> entries_;
};
