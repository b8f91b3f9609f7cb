// The console texts of tapefeed, as the tests expect them.
#pragma once

#include <cstdint>
#include <string>

// Being inline, each of these constants is one object shared by the source files that include the
// header, not a copy per file.
inline const std::string feed_title = "\n\nTapefeed version April 27, 1997\n";
inline const std::string feed_hint = "\nEnter ^Z or hit Control Z to terminate\n";
// The prompts end without a newline, since the answer is typed on the same line. A test that waits
// for a prompt therefore has to match the text up to the last space.
inline const std::string ask_image = "\nEnter .cas file to be send to the Atari : ";
inline const std::string ask_port = "\nWhat COM port should be used 1, 2, 3 or 4 : ";
inline const std::string loading = "\nLoading data from cassette file.\n";
// The second line is the system's text for ENOENT, so this fits a missing file and no other reason
// for a failed open.
inline const std::string not_opened = "Cannot open cassette image file\nNo such file or directory\n";
inline const std::string terminated = "Terminated by ^Z\n";
inline const std::string end_of_tape = "\nEnd of tape.\n";

inline std::string confirm(const std::string& name)
{
    return "\nLoading file " + name + "\n\nIs this correct Y)es or N)o : ";
}

// For example, peep(3000, 600) gives "Peeeeeeeeep 3000 milliseconds, baudrate 600." between two
// newlines.
inline std::string peep(std::uint32_t leader_ms, std::uint32_t baud)
{
    return "\nPeeeeeeeeep " + std::to_string(leader_ms) + " milliseconds, baudrate " + std::to_string(baud) + ".\n";
}

inline std::string setting_baud(std::uint32_t baud)
{
    return "\nSetting baudrate to " + std::to_string(baud) + " baud.\n";
}

inline std::string usage(const std::string& name)
{
    return "\nUsage: " + name + " [cassette imagefile] [/1 | /2 | /3 | /4]\n"
           "to output a .cas file to the serial port\n\n"
           "cassette image file   a file containing an image of the data\n"
           "                      from a tape for an Atari classic.\n"
           "/1                    to use COM1:\n"
           "/2                    to use COM2: (the default)\n"
           "/3                    to use COM3:\n"
           "/4                    to use COM4:\n\n"
           "Refer to the documentation for more information.\n";
}
