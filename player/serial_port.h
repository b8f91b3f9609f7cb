// The serial line to the Atari: COM1 to COM4, or a device named on the
// command line. A terminal device is set up for the rate and sends raw bytes
// and breaks; any other device (a FIFO, a regular file) is paced by the
// program itself, so that a capture shows the timing a real line would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

extern std::uint16_t com_port;  // 1 to 4

// The devices of COM1 to COM4.
extern const char* port_devices[4];

// A device named on the command line or in the dialog; when set it is used in
// place of com_port. A name outside /dev may also be a capture file to create.
extern std::string port_device;

// The cassette image's name as opened, for the command line a message suggests.
extern std::string image_path;

// The directory searched for serial devices to suggest when the chosen one
// is missing: /dev; a unit test points it elsewhere.
extern std::string serial_device_dir;

// What the line is set to for a baud rate: the UART's divisor and the rate it gives.
struct line_rate {
    std::uint32_t divisor;     // 115200 / baud; 0 when the rate cannot be set
    std::uint32_t rate;        // 115200 / divisor, bits per second
    unsigned int speed_code;   // the terminal speed code, or BOTHER for a rate of no standard speed
};

line_rate line_rate_for(std::uint32_t baud);

// Closes the device and returns to COM2 with no device named.
void reset_serial_port();

// The device that select_port opens: the one named, or the COM port's.
std::string chosen_device();

// Opens the device: a terminal, a FIFO, or an empty or new regular file. One
// that cannot be opened or is none of these ends the program; the file of a
// capture is never emptied.
void select_port();

// Sets the line for the rate, 8 data bits, parity and stop bits kept.
void set_baud_rate(std::uint32_t baud);

// Hands one byte to the line; a failed write ends the program.
void send_byte(std::uint8_t b);

// Returns once every byte handed over has left the line.
void drain_line();

// Ends a record: drains the line and starts the pacing clock of a paced line
// afresh for the next record.
void end_record();

// Holds the line at space (a break) or lets it back to mark, at once. A paced
// line has no levels: only the line log notes them. A device that cannot send
// a break says so once, and the line stays at mark from then on.
void set_break(bool on);

// Discards what the kernel still holds for the line and lets it back to mark;
// safe in a signal handler.
void discard_pending_output();

// The calls that reach the device, in one table so that a unit test can
// record them; the program itself never changes it.
struct line_calls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*fcntl)(int fd, int command, int arg);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    ssize_t (*write)(int fd, const void* bytes, std::size_t count);
};
extern line_calls line_system;
