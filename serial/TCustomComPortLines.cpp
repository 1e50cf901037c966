// TCustomComPort: the modem lines, the device's status and line errors, and
// the line functions that drive the lines directly.

#include "serial/TCustomComPort.h"

#include "serial/TCustomComPort_p.h"
#include "serial/posix/PosixDevice.h"

using namespace WinComm;

// Reads the modem lines and the device's error and status flags, turning bit masks into the port's
// sets, and sends line commands (break, DTR, RTS, XON/XOFF, purging the buffers) through the
// handle's Windows-style comm calls. Every device call goes through check, so a failure raises
// EComPort with that operation's code (for example ComErrEscapeComm for all four line functions).
// StateFlags and LastErrors both go through clearCommError, so the device's pending errors are
// cleared by either one. As a result, calling StateFlags first loses errors that LastErrors would
// have reported.
TComSignals TCustomComPort::Signals()
{
    uint32_t status = 0;
    check(d_func()->FHandle->getCommModemStatus(status), ComErrModemStatus);
    TComSignals result;
    if (status & MS_CTS_ON)
        result.include(csCTS);
    if (status & MS_DSR_ON)
        result.include(csDSR);
    if (status & MS_RING_ON)
        result.include(csRing);
    if (status & MS_RLSD_ON)
        result.include(csRLSD);
    return result;
}

TComStateFlags TCustomComPort::StateFlags()
{
    uint32_t errors = 0;
    ComStat stat;
    check(d_func()->FHandle->clearCommError(errors, stat), ComErrClearComm);
    // Only the low seven status bits become flags; higher bits are dropped.
    return TComStateFlags::fromBits(stat.Flags & 0x7F);
}

TComErrors TCustomComPort::LastErrors()
{
    uint32_t errors = 0;
    ComStat stat;
    check(d_func()->FHandle->clearCommError(errors, stat), ComErrClearComm);
    TComErrors result;
    if (errors & CE_FRAME)
        result.include(ceFrame);
    // A parity error is kept only while the parity setting checks parity.
    if ((errors & CE_RXPARITY) && FParity->Check())
        result.include(ceRxParity);
    if (errors & CE_OVERRUN)
        result.include(ceOverrun);
    if (errors & CE_RXOVER)
        result.include(ceRxOver);
    if (errors & CE_TXFULL)
        result.include(ceTxFull);
    if (errors & CE_BREAK)
        result.include(ceBreak);
    if (errors & CE_IOE)
        result.include(ceIO);
    if (errors & CE_MODE)
        result.include(ceMode);
    return result;
}

void TCustomComPort::SetBreak(bool OnOff)
{
    check(d_func()->FHandle->escapeCommFunction(OnOff ? SETBREAK : CLRBREAK), ComErrEscapeComm);
}

void TCustomComPort::SetDTR(bool OnOff)
{
    check(d_func()->FHandle->escapeCommFunction(OnOff ? SETDTR : CLRDTR), ComErrEscapeComm);
}

void TCustomComPort::SetRTS(bool OnOff)
{
    check(d_func()->FHandle->escapeCommFunction(OnOff ? SETRTS : CLRRTS), ComErrEscapeComm);
}

void TCustomComPort::SetXonXoff(bool OnOff)
{
    // On sends SETXON and off sends SETXOFF: transmission acts as if an XON or an XOFF had been
    // received.
    check(d_func()->FHandle->escapeCommFunction(OnOff ? SETXON : SETXOFF), ComErrEscapeComm);
}

void TCustomComPort::ClearBuffer(bool Input, bool Output)
{
    uint32_t flags = 0;
    if (Input)
        flags |= PURGE_RXCLEAR;
    if (Output)
        flags |= PURGE_TXCLEAR;
    check(d_func()->FHandle->purgeComm(flags), ComErrPurge);
}
