#pragma once

#include <QCoreApplication>

// The application object of the service: no windows, no display. An error
// that a handler lets escape is written to the journal, and the service goes
// on, as the window's application shows it in a box.
class CServiceApp final : public QCoreApplication
{
    Q_OBJECT

public:
    CServiceApp(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
