// PosixDevice: opening the device exclusively, closing it, and the state the
// port sets on it (queue size, control block, time limits, event mask) or
// reads from it (line errors and queue counts).

#include "serial/posix/PosixDevice.h"

#include "serial/posix/CustomSpeed.h"
#include "serial/posix/InterruptibleWait.h"
#include "serial/posix/TermiosRender.h"
#include "serial/posix/WinError.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace WinComm;

PosixDevice::PosixDevice()
    : m_drainTimer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{ }

PosixDevice::~PosixDevice()
{
    close();
    if (m_drainTimer >= 0)
        ::close(m_drainTimer);
}

QString PosixDevice::devicePath(const QString &portName)
{
    if (portName.startsWith(QLatin1Char('/')))
        return portName;
    const QString mapped = QDir::current().filePath(QStringLiteral("dev/") + portName);
    struct stat st;
    // The entry itself counts, even a link to a device that is missing: the
    // open then reports the missing device.
    if (::lstat(QFile::encodeName(mapped).constData(), &st) == 0)
        return mapped;
    return QStringLiteral("/dev/") + portName;
}

int32_t PosixDevice::open(const QString &portName)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        return WinError::AccessDenied;
    if (portName.isEmpty())
        return WinError::FileNotFound;

    const QByteArray path = QFile::encodeName(devicePath(portName));
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return WinError::fromErrno(errno);

    auto fail = [fd](int32_t error) {
        ::close(fd);
        return error;
    };
    struct stat st;
    if (::fstat(fd, &st) < 0)
        return fail(WinError::fromErrno(errno));
    // Only devices are ports; a plain file or a pipe under that name is not.
    if (!S_ISCHR(st.st_mode))
        return fail(WinError::FileNotFound);
    // The lock first, so that a device in use is left untouched; then the
    // tty's own exclusive mode keeps other (non-root) openers out.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0)
        return fail(WinError::fromErrno(errno));
    if (::ioctl(fd, TIOCEXCL) < 0 && errno != ENOTTY)
        return fail(WinError::fromErrno(errno));

    m_fd = fd;
    m_rxQueue.clear();
    m_mask = 0;
    m_events = 0;
    m_errors = 0;
    m_txPending = false;
    m_lost = false;
    m_rs485Changed = false;
    m_outputStopped = false;
    m_hasCounters = true;
    m_countersValid = false;
    m_marks.reset();
    sampleCountersLocked();
    watchModemLinesLocked();
    return 0;
}

void PosixDevice::close()
{
    // The watch ends before its descriptor goes, without the lock, which its
    // report of a change takes.
    std::unique_ptr<InterruptibleWait> watch;
    {
        std::lock_guard lock(m_mutex);
        watch = std::move(m_modemWatch);
        m_modemWaits = false;
    }
    watch.reset();

    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return;
    abortLocked(DeviceRequest::Kind::Write);
    abortLocked(DeviceRequest::Kind::Read);
    m_requestsDone = false;
    notifyLocked();
    // The driver's own RS-485 mode back; the device goes whatever it says.
    setRtsToggleLocked(false);
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd); // also releases the lock
    m_fd = -1;
    m_rxQueue.clear();
    m_beforeBoundary = -1;
    m_events = 0;
}

bool PosixDevice::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

bool PosixDevice::isLost() const
{
    std::lock_guard lock(m_mutex);
    return m_lost;
}

int PosixDevice::handle() const
{
    std::lock_guard lock(m_mutex);
    return m_fd;
}

int32_t PosixDevice::setupComm(int32_t inQueue, int32_t outQueue)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    if (inQueue <= 0 || outQueue <= 0)
        return WinError::InvalidParameter;
    // Bytes already queued beyond a smaller size stay; taking from the tty
    // resumes once the queue is below the new size.
    m_rxCapacity = inQueue;
    notifyLocked();
    return 0;
}

int32_t PosixDevice::setCommState(const DeviceControlBlock &dcb)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;

    // First what a driver may refuse, so that a refused block changes
    // nothing.
    if (const int32_t error = setRtsToggleLocked((dcb.Flags & DCB_RTS_MASK) == DCB_RTS_TOGGLE))
        return error;
    termios t;
    if (::tcgetattr(m_fd, &t) < 0)
        return WinError::fromErrno(errno);
    uint32_t customRate = 0;
    if (!renderControlBlock(dcb, t, customRate))
        return WinError::InvalidParameter;
    if (::tcsetattr(m_fd, TCSANOW, &t) < 0)
        return WinError::fromErrno(errno);
    if (customRate != 0) {
        if (const int err = setCustomSpeed(m_fd, customRate))
            return WinError::fromErrno(err);
    }

    if (const int32_t error = holdControlLinesLocked(dcb))
        return error;
    // New line settings may switch the driver's modem-status interrupts off
    // (a UART without CRTSCTS and with CLOCAL); a wait begun anew switches
    // them on again.
    if (m_modemWatch)
        m_modemWatch->restart();

    if ((m_dcb.Flags & DCB_PARITY) != (dcb.Flags & DCB_PARITY))
        m_marks.reset();
    m_dcb = dcb;
    return 0;
}

int32_t PosixDevice::setCommTimeouts(const CommTimeouts &timeouts)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    m_timeouts = timeouts;
    return 0;
}

int32_t PosixDevice::setCommMask(uint32_t mask)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    m_mask = mask;
    m_events &= mask;
    notifyLocked();
    return 0;
}

int32_t PosixDevice::clearCommError(uint32_t &errors, ComStat &stat, bool outputState)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    pumpLocked();
    sampleCountersLocked();
    errors = m_errors;
    m_errors = 0;

    stat = ComStat();
    // Bytes past a staged write's answer boundary are the next answer's.
    stat.cbInQue
        = uint32_t(m_beforeBoundary >= 0 ? std::min<qsizetype>(m_rxQueue.size(), m_beforeBoundary)
                                         : m_rxQueue.size());
    if (!outputState)
        return 0;
    int outQueue = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &outQueue) == 0 && outQueue > 0)
        stat.cbOutQue = uint32_t(outQueue);
    // The hold flags the kernel tells. CTS hold: output waits in the driver
    // while CTS is off under the kernel's handshake (CRTSCTS, which either
    // CTS flag turns on). XOFF hold: the port itself stopped the output
    // (SETXOFF); with XON/XOFF output a device's XON would restart it unseen,
    // so it is told only without. Always 0: DSR and RLSD hold (the kernel
    // has no such handshake), XOFF held by the device's XOFF and XOFF sent
    // (the tty acts on and sends them without telling), end of file (binary
    // bytes only) and a character waiting for immediate transmission
    // (TransmitChar has written it before it returns).
    const bool ctsHandshake
        = (m_dcb.Flags & DCB_OUTX_CTS_FLOW) || (m_dcb.Flags & DCB_RTS_MASK) == DCB_RTS_HANDSHAKE;
    if (ctsHandshake && outQueue > 0) {
        int lines = 0;
        if (::ioctl(m_fd, TIOCMGET, &lines) == 0 && !(lines & TIOCM_CTS))
            stat.Flags |= ComStat::CtsHold;
    }
    if (m_outputStopped && !(m_dcb.Flags & DCB_OUTX))
        stat.Flags |= ComStat::XoffHold;
    return 0;
}
