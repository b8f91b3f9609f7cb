#include "serial_port.h"

#include "console.h"
#include "line_log.h"
#include "monotonic_clock.h"
#include "tape_tones.h"
#include "terminal_text.h"

// The kernel's own terminal interface: termios2 carries any rate (BOTHER).
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::uint16_t com_port = 2;
const char* port_devices[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
std::string port_device;
std::string image_path;
std::string serial_device_dir = "/dev";

line_calls line_system = {
    [](const char* path, int flags, mode_t mode) { return open(path, flags, mode); },
    [](int fd, int command, int arg) { return fcntl(fd, command, arg); },
    [](int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); },
    [](int fd, const void* bytes, std::size_t count) { return write(fd, bytes, count); },
};

namespace {

constexpr std::uint32_t uart_clock = 115200;  // the rate of divisor 1
constexpr std::int64_t frame_ns_at_1_baud = 10'000'000'000;  // a byte's ten bits, in nanoseconds

struct standard_speed {
    std::uint32_t rate;
    unsigned int code;
};

constexpr standard_speed standard_speeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},     {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

int line_fd = -1;
std::string line_name;             // the device opened, for the messages
bool line_is_terminal;             // false: a FIFO or a file, paced by the program
std::uint32_t pace_rate;           // bits per second of a paced line
std::int64_t record_start_ns;      // when the first byte of the record began on a paced line
std::uint32_t paced_bytes;         // bytes of the record handed to a paced line so far
volatile std::sig_atomic_t break_on;  // the terminal held at space
bool breaks_refused;               // the device cannot send a break: levels are not set

// Lets the line go back to mark, whatever ends the program; safe in a signal handler.
void release_break()
{
    if (break_on)
        line_system.ioctl(line_fd, TIOCCBRK, nullptr);
    break_on = 0;
}

[[noreturn]] void fail(const char* what)
{
    int error = errno;
    release_break();
    print_diagnostic("Cannot %s serial port %s: %s\n", what, shown(line_name, stderr).c_str(), std::strerror(error));
    std::exit(255);
}

// A device without breaks refuses them so; anything else is a failing line.
bool is_break_refusal(int error)
{
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
}

[[noreturn]] void refuse(const char* why)
{
    std::fprintf(stderr, "Serial port %s %s\n", shown(line_name, stderr).c_str(), why);
    std::exit(255);
}

// The serial devices there are, USB adapters by their stable names first.
std::vector<std::string> find_serial_devices()
{
    std::vector<std::string> found;
    for (const char* pattern : {"/serial/by-id/*", "/ttyUSB*", "/ttyACM*"}) {
        glob_t matches;
        if (glob((serial_device_dir + pattern).c_str(), 0, nullptr, &matches) == 0)
            found.insert(found.end(), matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
        globfree(&matches);
    }
    return found;
}

void suggest_serial_devices()
{
    std::vector<std::string> found = find_serial_devices();
    if (found.empty()) {
        const char* dir = serial_device_dir.c_str();
        std::fprintf(stderr, "No serial device is here: nothing matches %s/serial/by-id/*, %s/ttyUSB* or %s/ttyACM*.\n",
                     dir, dir, dir);
        return;
    }
    std::fprintf(stderr, "Serial devices here:\n");
    for (const std::string& device : found)
        std::fprintf(stderr, "  %s\n", device.c_str());
    std::fprintf(stderr, "To play to one, name it after the image:\n  tapefeed %s %s\n", shown(image_path, stderr).c_str(),
                 found.front().c_str());
}

void explain_write_access()
{
    struct stat device;
    if (stat(line_name.c_str(), &device) != 0)
        return;
    const group* owners = getgrgid(device.st_gid);
    std::string group_name = owners ? owners->gr_name : std::to_string(device.st_gid);
    std::fprintf(stderr, "Playing to %s needs write access to it: on most systems, membership of its group %s.\n",
                 shown(line_name, stderr).c_str(), group_name.c_str());
}

// Opening fails so for a device that is not there (ENOENT), or whose hardware is not.
bool is_absent(int error)
{
    return error == ENOENT || error == ENODEV || error == EIO;
}

void open_line(bool may_create)
{
    // Non-blocking only so that opening does not wait for a carrier.
    int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | (may_create ? O_CREAT : 0);
    struct stat before;
    bool creates = may_create && lstat(line_name.c_str(), &before) != 0 && errno == ENOENT;
    line_fd = line_system.open(line_name.c_str(), flags, 0666);
    if (line_fd >= 0) {
        // Said at once: a device name typed without its /dev/ would otherwise become a file unnoticed.
        if (creates)
            print_message("Serial port %s is a new file, not a serial device: the bytes go into it.\n",
                          shown(line_name, stdout).c_str());
        return;
    }
    int error = errno;
    std::fprintf(stderr, "Cannot open serial port %s: %s\n", shown(line_name, stderr).c_str(), std::strerror(error));
    if (!may_create && is_absent(error))
        suggest_serial_devices();
    if (error == EACCES || error == EPERM)
        explain_write_access();
    struct stat named;
    if (error == ENXIO && stat(line_name.c_str(), &named) == 0 && S_ISFIFO(named.st_mode))
        std::fprintf(stderr, "Serial port %s is a FIFO that nothing reads: start the program that reads it first.\n",
                     line_name.c_str());
    std::exit(255);
}

// A device typed without its directory, such as ttyUSB0, that is no file
// here: the serial device of that name, when there is one.
bool is_device_without_its_directory(const std::string& name, std::string* device)
{
    struct stat st;
    if (name.empty() || name.find('/') != std::string::npos || lstat(name.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    *device = serial_device_dir + "/" + name;
    return stat(device->c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A terminal, a FIFO or an empty regular file; nothing that holds data is written over.
void check_line_kind()
{
    if (line_is_terminal)
        return;
    struct stat opened;
    if (fstat(line_fd, &opened) != 0)
        fail("set up");
    if (S_ISREG(opened.st_mode) && opened.st_size > 0)
        refuse("is a file that holds data, not overwritten.");
    if (!S_ISREG(opened.st_mode) && !S_ISFIFO(opened.st_mode))
        refuse("is neither a terminal, a FIFO nor a file, not written to.");
}

void set_terminal_line(const line_rate& setting)
{
    termios2 line;
    if (line_system.ioctl(line_fd, TCGETS2, &line) < 0)
        fail("set up");
    // Raw both ways: every byte goes out as it is, and what the far end sends
    // is neither echoed back, translated, taken for flow control nor a signal.
    line.c_oflag &= ~OPOST;
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    line.c_cflag &= ~(CRTSCTS | HUPCL | CSIZE | CBAUD | CIBAUD);
    // 8 data bits, parity and stop bits as found, no waiting for a carrier.
    line.c_cflag |= CS8 | CLOCAL | setting.speed_code;
    line.c_ospeed = line.c_ispeed = setting.rate;
    if (line_system.ioctl(line_fd, TCSETS2, &line) < 0)
        fail("set up");
    int modem_lines = TIOCM_DTR | TIOCM_RTS;
    // A device without modem lines, such as a pseudo-terminal, refuses this.
    if (line_system.ioctl(line_fd, TIOCMBIS, &modem_lines) < 0 && errno != ENOTTY && errno != EINVAL)
        fail("set up");
}

// The receiving end of a paced line gets each byte when its stop bit is over,
// ten bit times after the byte before it.
void wait_for_frame()
{
    if (paced_bytes == 0)
        record_start_ns = clock_ns();
    ++paced_bytes;
    sleep_until_ns(record_start_ns + paced_bytes * frame_ns_at_1_baud / pace_rate);
}

}  // namespace

line_rate line_rate_for(std::uint32_t baud)
{
    std::uint32_t divisor = baud == 0 ? 0 : uart_clock / baud;
    if (divisor == 0)
        return {0, 0, 0};
    std::uint32_t rate = uart_clock / divisor;
    for (const standard_speed& speed : standard_speeds)
        if (speed.rate == rate)
            return {divisor, rate, speed.code};
    return {divisor, rate, BOTHER};
}

void reset_serial_port()
{
    if (line_fd >= 0)
        close(line_fd);
    line_fd = -1;
    com_port = 2;
    port_device.clear();
    image_path.clear();
    line_name.clear();
    line_is_terminal = false;
    pace_rate = nominal_baud;
    paced_bytes = 0;
    break_on = 0;
    breaks_refused = false;
}

std::string chosen_device()
{
    return port_device.empty() ? port_devices[com_port - 1] : port_device;
}

void select_port()
{
    line_name = chosen_device();
    // A COM port or a name in /dev is a device: it is never created as a file.
    bool may_create = !port_device.empty() && !port_device.starts_with("/dev/");
    std::string device;
    if (is_device_without_its_directory(port_device, &device)) {
        print_message("There is no file %s here: playing to %s.\n", port_device.c_str(), device.c_str());
        line_name = device;
        may_create = false;
    }
    open_line(may_create);
    int flags = line_system.fcntl(line_fd, F_GETFL, 0);
    if (flags < 0 || line_system.fcntl(line_fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        fail("set up");
    line_is_terminal = isatty(line_fd) == 1;
    check_line_kind();
    // A reader that goes away shows as a failed write, not as a silent end.
    std::signal(SIGPIPE, SIG_IGN);
}

void set_baud_rate(std::uint32_t baud)
{
    line_rate setting = line_rate_for(baud);
    if (setting.divisor == 0) {
        print_diagnostic("Cannot set baudrate %lu, keeping the rate already set.\n",
                         static_cast<unsigned long>(baud));
        return;
    }
    if (line_is_terminal)
        set_terminal_line(setting);
    else
        pace_rate = setting.rate;
    line_events.note("rate %lu", static_cast<unsigned long>(setting.rate));
}

void send_byte(std::uint8_t b)
{
    if (!line_is_terminal)
        wait_for_frame();
    ssize_t put;
    do
        put = line_system.write(line_fd, &b, 1);
    while (put < 0 && errno == EINTR);
    if (put != 1)
        fail("write to");
    line_events.note("byte %02X", static_cast<unsigned>(b));
}

void drain_line()
{
    // A paced line has delivered each byte at the end of its frame already.
    while (line_is_terminal && line_system.ioctl(line_fd, TCSBRK, reinterpret_cast<void*>(1)) < 0)
        if (errno != EINTR)
            fail("write to");
}

void end_record()
{
    drain_line();
    paced_bytes = 0;  // the next record keeps its own time, after its leader
}

void set_break(bool on)
{
    if (breaks_refused)
        return;
    std::int64_t at = clock_ns();
    if (line_is_terminal) {
        int done;
        while ((done = line_system.ioctl(line_fd, on ? TIOCSBRK : TIOCCBRK, nullptr)) < 0 && errno == EINTR) {
        }
        if (done < 0 && !is_break_refusal(errno))
            fail(on ? "send a break on" : "end a break on");
        if (done < 0) {
            print_diagnostic("Serial port %s cannot send a break (%s): fsk signals keep their time, the line "
                             "stays at mark.\n",
                             line_name.c_str(), std::strerror(errno));
            release_break();
            breaks_refused = true;
            return;
        }
    }
    break_on = on;
    line_events.note_at(at, on ? "space" : "mark");
}

void discard_pending_output()
{
    if (line_fd < 0)
        return;
    line_system.ioctl(line_fd, TCFLSH, reinterpret_cast<void*>(TCOFLUSH));
    release_break();
}
