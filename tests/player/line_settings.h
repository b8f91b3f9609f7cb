// A terminal's settings as the kernel keeps them, arbitrary rates included.
#pragma once

struct line_settings {
    unsigned int iflag;
    unsigned int oflag;
    unsigned int cflag;
    unsigned int lflag;
    unsigned int ospeed;  // bits per second
    unsigned char vmin;   // a read returns once this many bytes are there
    unsigned char vtime;  // or after this many tenths of a second
};

line_settings read_line_settings(int fd);
void write_line_settings(int fd, const line_settings& settings);

// The speed code in cflag, and the code of a rate with no standard speed.
unsigned int speed_code(const line_settings& settings);
extern const unsigned int arbitrary_speed_code;
