// The kernel's own terminal structures; this unit must not see <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "serial/posix/CustomSpeed.h"

#include <cerrno>

int setCustomSpeed(int fd, uint32_t rate)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0)
        return errno;
    // The other c_cflag bits are kept. Both speed fields are cleared (input sits at IBSHIFT) and
    // set to BOTHER, so the kernel takes c_ispeed and c_ospeed as plain numbers.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &t) < 0)
        return errno;
    return 0;
}

int readLineSpeed(int fd, uint32_t &inputRate, uint32_t &outputRate)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0)
        return errno;
    // The outputs change only after the ioctl succeeds.
    inputRate = t.c_ispeed;
    outputRate = t.c_ospeed;
    return 0;
}
