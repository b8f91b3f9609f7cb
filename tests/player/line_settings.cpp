/*
 * Copies a terminal's settings between line_settings and the kernel's termios2 with one pair of
 * ioctls, throwing when a call fails.
 */
#include "line_settings.h"

#include <asm/termbits.h>
#include <stdexcept>
#include <sys/ioctl.h>

const unsigned int arbitrary_speed_code = BOTHER;

line_settings read_line_settings(int fd)
{
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        throw std::runtime_error("TCGETS2 failed");
    return {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, t.c_ospeed, t.c_cc[VMIN], t.c_cc[VTIME]};
}

void write_line_settings(int fd, const line_settings& settings)
{
    termios2 t;
    // The current settings are read first, so that the control characters which line_settings does
    // not carry keep their values.
    if (ioctl(fd, TCGETS2, &t) != 0)
        throw std::runtime_error("TCGETS2 failed");
    t.c_iflag = settings.iflag;
    t.c_oflag = settings.oflag;
    t.c_cflag = settings.cflag;
    t.c_lflag = settings.lflag;
    t.c_cc[VMIN] = settings.vmin;
    t.c_cc[VTIME] = settings.vtime;
    // Input gets the output speed too, since line_settings holds just one.
    t.c_ospeed = t.c_ispeed = settings.ospeed;
    if (ioctl(fd, TCSETS2, &t) != 0)
        throw std::runtime_error("TCSETS2 failed");
}

unsigned int speed_code(const line_settings& settings)
{
    return settings.cflag & CBAUD;
}
