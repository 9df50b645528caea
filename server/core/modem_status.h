#pragma once

#include "server/modem/gsm_modem.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

// What the server knows of its GSM modem, for the status line.
struct T_MODEMSTATUS
{
    enum State {
        Searching, // the first search at start-up is under way
        Absent,    // no modem answered; looked for again about once a minute
        Working,   // polled every few seconds
        Lost,      // it stopped answering or its port failed; reopened with growing pauses
        Stopped,   // the server has stopped
    };

    State state = Searching;
    QString port;                  // the port it answered on last
    CGsmModem::T_HEALTH health;    // as the last supervision found it
    std::int64_t lostSince = 0;    // seconds since 1970, while Lost
    QString reason;                // why it was lost: the system's text or a time-out
    // Since start-up.
    int received = 0;              // messages handed over to the journal
    int sent = 0;                  // messages the modem took
    int errors = 0;                // time-outs, port failures, refused commands
    int reconnections = 0;         // a lost modem answering again
};

Q_DECLARE_METATYPE(T_MODEMSTATUS)
