/*
 * Swaps in a longer time-out and more attempts on the master for as long as the object lives, and
 * puts the saved values back when it is destroyed.
 */
#include "tool/device/sms_patience.h"

#include "tool/modbus/local_modbus.h"

CSmsPatience::CSmsPatience(CLocalModbus& master)
    : master_(master), responseTimeout_(master.responseTimeout), attempts_(master.attempts)
{
    // The initializer list has already saved the master's own values, so these writes lose
    // nothing.
    master_.responseTimeout = kResponseTimeoutMs;
    master_.attempts = kAttempts;
}

CSmsPatience::~CSmsPatience()
{
    master_.responseTimeout = responseTimeout_;
    master_.attempts = attempts_;
}
