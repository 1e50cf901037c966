// PosixDevice: the modem lines. Their state, the line functions that drive
// them, and the driver's counters of line changes and line errors.

#include "serial/posix/PosixDevice.h"

#include "serial/posix/InterruptibleWait.h"
#include "serial/posix/WinError.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <memory>

using namespace WinComm;

namespace {

bool noModemLines(int err)
{
    // Pseudo-terminals and other devices without modem lines refuse the
    // modem ioctls this way; they count as lines that are all off.
    return err == ENOTTY || err == EINVAL;
}

} // namespace

int32_t PosixDevice::getCommModemStatus(uint32_t &status)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    status = 0;
    int lines = 0;
    if (::ioctl(m_fd, TIOCMGET, &lines) < 0)
        return noModemLines(errno) ? 0 : WinError::fromErrno(errno);
    if (lines & TIOCM_CTS)
        status |= MS_CTS_ON;
    if (lines & TIOCM_DSR)
        status |= MS_DSR_ON;
    if (lines & TIOCM_RNG)
        status |= MS_RING_ON;
    if (lines & TIOCM_CAR)
        status |= MS_RLSD_ON;
    return 0;
}

int32_t PosixDevice::escapeCommFunction(uint32_t function)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    int result = 0;
    int bit = 0;
    switch (function) {
    case SETXOFF:
        result = ::tcflow(m_fd, TCOOFF);
        break;
    case SETXON:
        result = ::tcflow(m_fd, TCOON);
        break;
    case SETRTS:
    case CLRRTS:
        bit = TIOCM_RTS;
        result = ::ioctl(m_fd, function == SETRTS ? TIOCMBIS : TIOCMBIC, &bit);
        break;
    case SETDTR:
    case CLRDTR:
        bit = TIOCM_DTR;
        result = ::ioctl(m_fd, function == SETDTR ? TIOCMBIS : TIOCMBIC, &bit);
        break;
    case SETBREAK:
        result = ::ioctl(m_fd, TIOCSBRK);
        break;
    case CLRBREAK:
        result = ::ioctl(m_fd, TIOCCBRK);
        break;
    default:
        return WinError::InvalidParameter;
    }
    if (result < 0 && !noModemLines(errno))
        return WinError::fromErrno(errno);
    if (function == SETXOFF || function == SETXON)
        m_outputStopped = function == SETXOFF;
    return 0;
}

// DTR and RTS held as the control fields say; under RTS handshake or toggle
// the kernel drives RTS itself.
int32_t PosixDevice::holdControlLinesLocked(const DeviceControlBlock &dcb)
{
    const uint32_t dtr = dcb.Flags & DCB_DTR_MASK;
    const uint32_t rts = dcb.Flags & DCB_RTS_MASK;
    int dtrBit = TIOCM_DTR;
    if (::ioctl(m_fd, dtr != 0 ? TIOCMBIS : TIOCMBIC, &dtrBit) < 0 && !noModemLines(errno))
        return WinError::fromErrno(errno);
    if (rts != DCB_RTS_HANDSHAKE && rts != DCB_RTS_TOGGLE) {
        int rtsBit = TIOCM_RTS;
        if (::ioctl(m_fd, rts == DCB_RTS_ENABLE ? TIOCMBIS : TIOCMBIC, &rtsBit) < 0
            && !noModemLines(errno))
            return WinError::fromErrno(errno);
    }
    return 0;
}

// RTS toggle is the kernel's RS-485 mode: RTS on while bytes go out, off once
// they have gone (the delays around it stay as the system set them). A
// driver without that mode refuses it; the mode it had is put back when the
// toggle ends or the device closes.
int32_t PosixDevice::setRtsToggleLocked(bool on)
{
    if (on == m_rs485Changed)
        return 0;
    if (!on) {
        m_rs485Changed = false;
        if (::ioctl(m_fd, TIOCSRS485, &m_rs485Before) < 0)
            return WinError::fromErrno(errno);
        return 0;
    }
    serial_rs485 before = {};
    if (::ioctl(m_fd, TIOCGRS485, &before) < 0)
        return WinError::fromErrno(errno);
    serial_rs485 toggle = before;
    toggle.flags &= ~uint32_t(SER_RS485_RTS_AFTER_SEND);
    // The receiver keeps listening while RTS is on, as without the toggle.
    toggle.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX;
    if (::ioctl(m_fd, TIOCSRS485, &toggle) < 0)
        return WinError::fromErrno(errno);
    m_rs485Before = before;
    m_rs485Changed = true;
    return 0;
}

// Line errors, breaks and modem-line changes from the driver's counters, on
// devices that keep them.
void PosixDevice::sampleCountersLocked()
{
    if (!m_hasCounters || m_fd < 0)
        return;
    serial_icounter_struct ic = {};
    if (::ioctl(m_fd, TIOCGICOUNT, &ic) < 0) {
        if (noModemLines(errno))
            m_hasCounters = false;
        return;
    }
    const Counters now {ic.cts,     ic.dsr,    ic.rng, ic.dcd,        ic.frame,
                        ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    if (!m_countersValid) {
        m_counters = now;
        m_countersValid = true;
        return;
    }
    const Counters &was = m_counters;
    uint32_t events = 0;
    uint32_t errors = 0;
    if (now.cts != was.cts)
        events |= EV_CTS;
    if (now.dsr != was.dsr)
        events |= EV_DSR;
    if (now.dcd != was.dcd)
        events |= EV_RLSD;
    if (now.rng != was.rng)
        events |= EV_RING;
    if (now.brk != was.brk) {
        events |= EV_BREAK;
        errors |= CE_BREAK;
    }
    if (now.frame != was.frame)
        errors |= CE_FRAME;
    if (now.overrun != was.overrun)
        errors |= CE_OVERRUN;
    if (now.parity != was.parity)
        errors |= CE_RXPARITY;
    if (now.bufOverrun != was.bufOverrun)
        errors |= CE_RXOVER;
    if (errors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY))
        events |= EV_ERR;
    m_counters = now;
    m_errors |= errors;
    if (events)
        raiseLocked(events);
}

// Where the driver keeps line counters, the kernel's wait for a modem line
// to change (TIOCMIWAIT) runs on a helper thread, and each change is taken
// from the counters at once; line errors come with bytes, which wake the
// event wait anyway. A driver without that wait refuses it at once, and the
// counters are sampled while a wait watches line events, as without the
// helper. A change between two of the helper's waits is taken with the next
// change or the next bytes.
void PosixDevice::watchModemLinesLocked()
{
    if (!m_hasCounters || !InterruptibleWait::available())
        return;
    const int fd = m_fd;
    m_modemWaits = true;
    // A wait that keeps ending with no line changed would turn the helper
    // without pause: after a few such ends in a row the waits sample again.
    constexpr int idleEndsAllowed = 3;
    m_modemWatch = std::make_unique<InterruptibleWait>(
        [fd] {
            const int lines = TIOCM_RNG | TIOCM_DSR | TIOCM_CD | TIOCM_CTS;
            return ::ioctl(fd, TIOCMIWAIT, lines) < 0 ? errno : 0;
        },
        // Changes are judged against what this helper saw last: the event
        // wait may have taken them from the counters first.
        [this, idleEnds = 0, seen = m_counters](int error) mutable {
            std::lock_guard lock(m_mutex);
            if (error == 0) {
                sampleCountersLocked();
                const Counters &now = m_counters;
                const bool changed = seen.cts != now.cts || seen.dsr != now.dsr
                    || seen.dcd != now.dcd || seen.rng != now.rng;
                seen = now;
                idleEnds = changed ? 0 : idleEnds + 1;
                if (idleEnds < idleEndsAllowed)
                    return true;
            }
            // Refused (no such wait), failed (the device went) or idle: the
            // waits sample again.
            m_modemWaits = false;
            notifyLocked();
            return false;
        });
}
