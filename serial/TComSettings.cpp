/*
 * Holds the port's setting groups: read and write timeouts, flow control, parity and buffer sizes.
 * Each setter stores a changed value and, when the group is bound to a port, asks that port
 * through TCustomComPortPrivate::apply to re-apply the matching group: Timeouts, ControlBlock or
 * Buffer. Setting a value equal to the stored one does nothing. Assign copies the fields without
 * re-applying anything, so the port's own SetX methods that call Assign re-apply once afterwards.
 */
#include "serial/TComSettings.h"

#include "serial/TCustomComPort_p.h"

// ---- TComTimeouts ----

void TComTimeouts::Assign(const TComTimeouts &Source)
{
    // Only the values are copied; FComPort is not, so each group stays bound to its own port.
    FReadInterval = Source.FReadInterval;
    FReadTotalMultiplier = Source.FReadTotalMultiplier;
    FReadTotalConstant = Source.FReadTotalConstant;
    FWriteTotalMultiplier = Source.FWriteTotalMultiplier;
    FWriteTotalConstant = Source.FWriteTotalConstant;
}

void TComTimeouts::set(int32_t &field, int32_t value)
{
    // Returning early keeps a repeated value from reaching the device again.
    if (field == value)
        return;
    field = value;
    // A group with no port only stores the value. On a bound port the re-application may throw
    // EComPort after the field has already changed.
    if (FComPort)
        TCustomComPortPrivate::apply(FComPort, TCustomComPortPrivate::Group::Timeouts);
}

void TComTimeouts::SetReadInterval(int32_t Value)
{
    set(FReadInterval, Value);
}

void TComTimeouts::SetReadTotalMultiplier(int32_t Value)
{
    set(FReadTotalMultiplier, Value);
}

void TComTimeouts::SetReadTotalConstant(int32_t Value)
{
    set(FReadTotalConstant, Value);
}

void TComTimeouts::SetWriteTotalMultiplier(int32_t Value)
{
    set(FWriteTotalMultiplier, Value);
}

void TComTimeouts::SetWriteTotalConstant(int32_t Value)
{
    set(FWriteTotalConstant, Value);
}

// ---- TComFlowControl ----

void TComFlowControl::Assign(const TComFlowControl &Source)
{
    FOutCTSFlow = Source.FOutCTSFlow;
    FOutDSRFlow = Source.FOutDSRFlow;
    FControlDTR = Source.FControlDTR;
    FControlRTS = Source.FControlRTS;
    FXonXoffOut = Source.FXonXoffOut;
    FXonXoffIn = Source.FXonXoffIn;
    FDSRSensitivity = Source.FDSRSensitivity;
    FTxContinueOnXoff = Source.FTxContinueOnXoff;
    FXonChar = Source.FXonChar;
    FXoffChar = Source.FXoffChar;
}

template<typename T> void TComFlowControl::set(T &field, T value)
{
    if (field == value)
        return;
    field = value;
    if (FComPort)
        TCustomComPortPrivate::apply(FComPort, TCustomComPortPrivate::Group::ControlBlock);
}

void TComFlowControl::SetOutCTSFlow(bool Value)
{
    set(FOutCTSFlow, Value);
}

void TComFlowControl::SetOutDSRFlow(bool Value)
{
    set(FOutDSRFlow, Value);
}

void TComFlowControl::SetControlDTR(TDTRFlowControl Value)
{
    set(FControlDTR, Value);
}

void TComFlowControl::SetControlRTS(TRTSFlowControl Value)
{
    set(FControlRTS, Value);
}

void TComFlowControl::SetXonXoffOut(bool Value)
{
    set(FXonXoffOut, Value);
}

void TComFlowControl::SetXonXoffIn(bool Value)
{
    set(FXonXoffIn, Value);
}

void TComFlowControl::SetDSRSensitivity(bool Value)
{
    set(FDSRSensitivity, Value);
}

void TComFlowControl::SetTxContinueOnXoff(bool Value)
{
    set(FTxContinueOnXoff, Value);
}

void TComFlowControl::SetXonChar(char Value)
{
    set(FXonChar, Value);
}

void TComFlowControl::SetXoffChar(char Value)
{
    set(FXoffChar, Value);
}

TFlowControl TComFlowControl::GetFlowControl() const
{
    // Only RTS mode, CTS flow and the two XON/XOFF flags decide the preset; DSR flow, DTR mode and
    // the characters are not examined. For example, rtsHandshake with CTS on and both XON/XOFF off
    // gives fcHardware, and any other mix gives fcCustom.
    if (FControlRTS == rtsHandshake && FOutCTSFlow && !FXonXoffIn && !FXonXoffOut)
        return fcHardware;
    if (FControlRTS == rtsDisable && !FOutCTSFlow && FXonXoffIn && FXonXoffOut)
        return fcSoftware;
    if (FControlRTS == rtsDisable && !FOutCTSFlow && !FXonXoffIn && !FXonXoffOut)
        return fcNone;
    return fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl Value)
{
    // A preset first clears the four fields and then sets its own. The fields are written directly
    // rather than through set(), so no re-application runs per field; fcCustom leaves them as they
    // are.
    if (Value != fcCustom) {
        FControlRTS = rtsDisable;
        FOutCTSFlow = false;
        FXonXoffIn = false;
        FXonXoffOut = false;
        if (Value == fcHardware) {
            FControlRTS = rtsHandshake;
            FOutCTSFlow = true;
        } else if (Value == fcSoftware) {
            FXonXoffIn = true;
            FXonXoffOut = true;
        }
    }
    // One re-application for the whole preset, also for fcCustom.
    if (FComPort)
        TCustomComPortPrivate::apply(FComPort, TCustomComPortPrivate::Group::ControlBlock);
}

// ---- TComParity ----

void TComParity::Assign(const TComParity &Source)
{
    FBits = Source.FBits;
    FCheck = Source.FCheck;
    FReplace = Source.FReplace;
    FReplaceChar = Source.FReplaceChar;
}

template<typename T> void TComParity::set(T &field, T value)
{
    if (field == value)
        return;
    field = value;
    if (FComPort)
        TCustomComPortPrivate::apply(FComPort, TCustomComPortPrivate::Group::ControlBlock);
}

void TComParity::SetBits(TParityBits Value)
{
    set(FBits, Value);
}

void TComParity::SetCheck(bool Value)
{
    set(FCheck, Value);
}

void TComParity::SetReplace(bool Value)
{
    set(FReplace, Value);
}

void TComParity::SetReplaceChar(char Value)
{
    set(FReplaceChar, Value);
}

// ---- TComBuffer ----

void TComBuffer::Assign(const TComBuffer &Source)
{
    FInputSize = Source.FInputSize;
    FOutputSize = Source.FOutputSize;
}

void TComBuffer::set(int32_t &field, int32_t value)
{
    if (field == value)
        return;
    // Odd positive sizes are rounded down to even: 1025 becomes 1024 and 1 becomes 0, while zero
    // and negatives are kept. The equality test uses the raw value, so setting 1025 over a stored
    // 1024 re-applies the same size.
    field = (value > 0 && value % 2 == 1) ? value - 1 : value;
    if (FComPort)
        TCustomComPortPrivate::apply(FComPort, TCustomComPortPrivate::Group::Buffer);
}

void TComBuffer::SetInputSize(int32_t Value)
{
    set(FInputSize, Value);
}

void TComBuffer::SetOutputSize(int32_t Value)
{
    set(FOutputSize, Value);
}
