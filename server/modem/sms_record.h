#pragma once

#include <cstddef>
#include <string>

// One received SMS as the modem printed it: zero-terminated single-byte
// strings, each left empty when the modem's text does not fit.
struct T_SMS
{
    static constexpr std::size_t kTextSize = 256;
    static constexpr std::size_t kSenderSize = 16;
    static constexpr std::size_t kStampSize = 32;

    char text[kTextSize] = {};     // first line of the body, with the CR before its LF
    char sender[kSenderSize] = {}; // originating address, without its quotes
    char stamp[kStampSize] = {};   // service-centre time stamp, without its quotes
};

static_assert(sizeof(T_SMS) == 304);

// A message as the modem shows it at one index of its store. Two reads of
// the same index show the same message when `fields` and `body` are equal.
struct T_STOREDMESSAGE
{
    unsigned index = 0;
    std::string fields; // address, alpha and stamp as printed after the status
    std::string body;   // the first line of the text as printed, up to its LF
    T_SMS record;

    bool SameMessage(const T_STOREDMESSAGE& other) const
    {
        return index == other.index && fields == other.fields && body == other.body;
    }
};
