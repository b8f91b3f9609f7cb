// The COM port that the switches and the dialog choose, seen in-process with
// the four ports pointed at files.
#include "feed_texts.h"
#include "in_process.h"
#include "player_fixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

namespace {

// The checksum is 0x55 + 0x0A = 0x5F, so three bytes travel. 0x0A is a newline, which a terminal's
// output processing may expand to two bytes; on a pseudo-terminal the record arrives unchanged
// only when that is off.
const std::string record = with_checksum("\x55\x0A");
const std::string played = peep(0, 600) + end_of_tape;

// Gives each test a directory of its own with a one-record tape. The leader is 0, so no time goes
// into waiting for it.
class feed_in_process : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override { write_file(dir / "tape.cas", untitled + data_chunk(0, record)); }

    // The record reached exactly the one port, and nothing else any.
    void expect_played_on(const feed_run& run, int port)
    {
        EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
        EXPECT_EQ(run.result.err, "");
        // Port 0 matches none of the four, so passing it demands that all of them stayed empty;
        // the tests that name a device use it that way.
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(run.ports[i - 1], i == port ? record : "") << "COM" << i;
    }
};

struct switch_case {
    std::vector<std::string> args;
    int port;
};

void PrintTo(const switch_case& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class feed_switches : public feed_in_process, public ::testing::WithParamInterface<switch_case> {};

TEST_P(feed_switches, choose_the_port_and_show_no_dialog)
{
    feed_run run = run_feed_in_process(dir.path(), GetParam().args, "");
    EXPECT_EQ(run.result.out, played);
    expect_played_on(run, GetParam().port);
}

// Without a switch the port is 2, and /5 and /x leave it there. Switches count before and after
// the image name, and a later one wins: /1 then /3 gives 3. Of two digits the second decides, so
// /13 gives 3 and /12 gives 2, even after /4.
INSTANTIATE_TEST_SUITE_P(
    cases, feed_switches,
    ::testing::Values(switch_case{{"tape.cas"}, 2}, switch_case{{"tape.cas", "/4"}, 4},
                      switch_case{{"/13", "tape.cas"}, 3}, switch_case{{"/5", "/x", "tape.cas"}, 2},
                      switch_case{{"/1", "tape.cas", "/3"}, 3}, switch_case{{"/4", "tape.cas", "/12"}, 2}));

TEST_F(feed_in_process, a_device_argument_takes_the_place_of_the_port)
{
    // The file is created beforehand because a device name that does not exist yet brings a notice
    // about a new file, and the output would then differ from played.
    write_file(dir / "line.bin", "");
    feed_run run = run_feed_in_process(dir.path(), {"tape.cas", "./line.bin", "/4"}, "");
    EXPECT_EQ(run.result.out, played);
    expect_played_on(run, 0);
    EXPECT_EQ(read_file(dir / "line.bin"), record);
}

struct dialog_case {
    std::string input;
    std::string out;
    int port;
};

void PrintTo(const dialog_case& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class feed_dialog_play : public feed_in_process, public ::testing::WithParamInterface<dialog_case> {};

TEST_P(feed_dialog_play, plays_on_the_port_answered)
{
    // The empty argument list is what brings up the dialog; the input holds one line for each
    // answer.
    feed_run run = run_feed_in_process(dir.path(), {}, GetParam().input);
    EXPECT_EQ(run.result.out, GetParam().out);
    expect_played_on(run, GetParam().port);
}

const std::string opening = feed_title + feed_hint + ask_image;
const std::string long_name = std::string(75, 't') + ".cas";  // 79 characters

// Empty answers take port 2 and yes. 3abc counts as 3, while a leading space makes the image or
// port question come again, as x does for the confirmation. Answering n goes back to the hint and
// the image question. A missing file is noticed only after the loading text and also leads back
// there; the 4 given in that round is forgotten, so the empty port answer in the next round means
// 2 again.
INSTANTIATE_TEST_SUITE_P(
    answers, feed_dialog_play,
    ::testing::Values(
        dialog_case{"tape.cas\n\n\n", opening + ask_port + confirm("TAPE.CAS") + loading + played, 2},
        dialog_case{"tape.cas\n3abc\ny\n", opening + ask_port + confirm("TAPE.CAS") + loading + played, 3},
        dialog_case{" tape.cas\ntape.cas\n 1\n1\nY\n",
                    opening + ask_image + ask_port + ask_port + confirm("TAPE.CAS") + loading + played, 1},
        dialog_case{"other.cas\n1\nn\ntape.cas\n4\n\n",
                    opening + ask_port + confirm("OTHER.CAS") + feed_hint + ask_image + ask_port +
                        confirm("TAPE.CAS") + loading + played,
                    4},
        dialog_case{"tape.cas\n3\nx\ny\n",
                    opening + ask_port + confirm("TAPE.CAS") + confirm("TAPE.CAS") + loading + played, 3},
        dialog_case{"missing.cas\n4\n\ntape.cas\n\n\n",
                    opening + ask_port + confirm("MISSING.CAS") + loading + not_opened + feed_hint + ask_image +
                        ask_port + confirm("TAPE.CAS") + loading + played,
                    2}));

// An answer to the port question that begins with "/" names the device itself.
TEST_F(feed_in_process, a_port_answer_beginning_with_a_slash_names_the_device)
{
    // The path of dir has to be absolute here, since the leading slash is what tells a device from
    // a port number. The file does not exist yet, so the notice about a new file comes between
    // loading and playing.
    const std::string capture = dir / "capture.bin";
    feed_run run = run_feed_in_process(dir.path(), {}, "tape.cas\n" + capture + "\n\n");
    EXPECT_EQ(run.result.out, opening + ask_port + confirm("TAPE.CAS") + loading + "Serial port " + capture +
                                  " is a new file, not a serial device: the bytes go into it.\n" + played);
    expect_played_on(run, 0);
    EXPECT_EQ(read_file(capture), record);
}

TEST_F(feed_in_process, a_device_answered_is_forgotten_when_the_dialog_starts_again)
{
    const std::string capture = dir / "capture.bin";
    // The n drops the device along with the image, and the 3 of the second round picks COM3. The
    // missing capture file at the end shows that a device is not opened before the confirmation.
    feed_run run = run_feed_in_process(dir.path(), {}, "tape.cas\n" + capture + "\nn\ntape.cas\n3\n\n");
    EXPECT_EQ(run.result.out, opening + ask_port + confirm("TAPE.CAS") + feed_hint + ask_image + ask_port +
                                  confirm("TAPE.CAS") + loading + played);
    expect_played_on(run, 3);
    EXPECT_FALSE(file_exists(capture));
}

const std::string name_too_long = "\nThat name is longer than the 79 characters an answer takes: give a shorter path, "
                                  "or the name on the command line.\n";

// A line longer than an answer takes never runs on into the next answer.
TEST_F(feed_in_process, a_79_character_name_is_one_answer_and_a_longer_one_is_refused)
{
    write_file(dir / long_name, untitled + data_chunk(0, record));
    // The x makes the first name 80 characters, one too many, and the image question returns. If
    // the surplus stayed in the input, it would be taken as the next answer and shift all that
    // follow.
    feed_run run = run_feed_in_process(dir.path(), {}, "x" + long_name + "\n" + long_name + "\n4\n\n");
    std::string shown = std::string(75, 'T') + ".CAS";
    EXPECT_EQ(run.result.out, opening + name_too_long + ask_image + ask_port + confirm(shown) + loading + played);
    expect_played_on(run, 4);
}

TEST_F(feed_in_process, a_longer_device_answer_is_refused_and_a_longer_port_answer_takes_its_first_character)
{
    // Both port answers are 91 characters long. The one with a slash must be kept whole to name a
    // device, so it is refused and asked again; of the other the leading 3 is enough.
    std::string device(91, 'd');
    device[0] = '/';
    feed_run run = run_feed_in_process(dir.path(), {}, "tape.cas\n" + device + "\n3" + std::string(90, '9') + "\n\n");
    EXPECT_EQ(run.result.out, opening + ask_port + name_too_long + ask_port + confirm("TAPE.CAS") + loading + played);
    expect_played_on(run, 3);
}

}  // namespace

namespace {

// No device named and no COM port there: the serial devices that are there.
class feed_missing_port : public ::testing::Test {
protected:
    // This fixture does not build on feed_in_process, whose check expects a successful run. Its
    // tests pass false as the last argument, which leaves the COM ports absent, and the dev
    // directory here stands in for the system's.
    temp_dir dir;
    void SetUp() override
    {
        write_file(dir / "tape.cas", untitled + data_chunk(0, record));
        std::filesystem::create_directories(dir / "dev/serial/by-id");
    }
    std::string missing_com2() const
    {
        // strerror supplies the reason, so the expected text follows the C library's wording.
        return "Cannot open serial port " + (dir / "COM2") + ": " + std::strerror(ENOENT) + "\n";
    }
};

TEST_F(feed_missing_port, lists_the_serial_devices_there_are_and_how_to_use_one)
{
    // The files are made out of order to show the sorting: by-id names first, then ttyUSB, then
    // ttyACM, each group by name. ttyS0 and tty match none of these and must not be listed.
    // Ordinary files are enough, so the list goes by name and not by kind. The first entry also
    // serves in the sample command.
    for (const char* device : {"dev/ttyUSB1", "dev/ttyUSB0", "dev/ttyACM0", "dev/serial/by-id/usb-Adapter-if00-port0",
                               "dev/ttyS0", "dev/tty"})
        write_file(dir / device, "");
    feed_run run = run_feed_in_process(dir.path(), {"tape.cas"}, "", false);
    EXPECT_EQ(run.result.exit_code, 255);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, missing_com2() + "Serial devices here:\n" +
                                  "  " + (dir / "dev/serial/by-id/usb-Adapter-if00-port0") + "\n" +
                                  "  " + (dir / "dev/ttyUSB0") + "\n" +
                                  "  " + (dir / "dev/ttyUSB1") + "\n" +
                                  "  " + (dir / "dev/ttyACM0") + "\n" +
                                  "To play to one, name it after the image:\n" +
                                  "  tapefeed tape.cas " + (dir / "dev/serial/by-id/usb-Adapter-if00-port0") + "\n");
}

TEST_F(feed_missing_port, says_where_it_looked_when_there_is_none)
{
    // The switch shows that the message names the port chosen, here COM4. The by-id directory
    // exists but is empty, which must count as no device.
    feed_run run = run_feed_in_process(dir.path(), {"/4", "tape.cas"}, "", false);
    EXPECT_EQ(run.result.exit_code, 255);
    const std::string dev = dir / "dev";
    EXPECT_EQ(run.result.err, "Cannot open serial port " + (dir / "COM4") + ": " + std::strerror(ENOENT) + "\n" +
                                  "No serial device is here: nothing matches " + dev + "/serial/by-id/*, " + dev +
                                  "/ttyUSB* or " + dev + "/ttyACM*.\n");
}

TEST_F(feed_missing_port, after_the_dialog_names_the_image_as_it_was_opened)
{
    write_file(dir / "dev/ttyACM0", "");
    // The dialog shows the name in capitals in its confirmation, but file names here are
    // case-sensitive, so the suggested command has to repeat tape.cas as typed.
    feed_run run = run_feed_in_process(dir.path(), {}, "tape.cas\n\n\n", false);
    EXPECT_EQ(run.result.exit_code, 255);
    EXPECT_EQ(run.result.err, missing_com2() + "Serial devices here:\n  " + (dir / "dev/ttyACM0") + "\n" +
                                  "To play to one, name it after the image:\n  tapefeed tape.cas " +
                                  (dir / "dev/ttyACM0") + "\n");
}

// A device typed without its directory: the serial device of that name in
// the device directory (here the working directory's "dev", where a link
// stands for one: a pseudo-terminal), unless a file of that name is here.
class feed_device_name : public feed_in_process {
protected:
    int screen = -1, terminal = -1;
    void SetUp() override
    {
        // The base step writes tape.cas, so it must still run.
        feed_in_process::SetUp();
        // The terminal side stays open through the test, so that reading the screen side does not
        // fail with an I/O error once the player closes its own descriptor.
        ASSERT_EQ(openpty(&screen, &terminal, nullptr, nullptr, nullptr), 0);
        // Without this, arrived() would block in read once the waiting bytes are used up, instead
        // of ending its loop.
        ASSERT_EQ(fcntl(screen, F_SETFL, O_NONBLOCK), 0);
        std::filesystem::create_directory(dir / "dev");
    }
    void TearDown() override
    {
        close(screen);
        close(terminal);
    }
    std::string arrived() const
    {
        std::string got;
        char buf[256];
        for (ssize_t n; (n = read(screen, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
};

TEST_F(feed_device_name, that_is_no_file_here_plays_to_the_device_of_that_name_and_says_so)
{
    // The link leads to a real terminal, so the name under dev passes as a device although it was
    // made up.
    std::filesystem::create_symlink(ttyname(terminal), dir / "dev/ttyFAKE0");
    feed_run run = run_feed_in_process(dir.path(), {"tape.cas", "ttyFAKE0"}, "");
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "There is no file ttyFAKE0 here: playing to " + (dir / "dev/ttyFAKE0") + ".\n" + played);
    EXPECT_EQ(arrived(), record);
    // Playing to the device must not leave a file of the same name in the working directory.
    EXPECT_FALSE(file_exists(dir / "ttyFAKE0"));
}

TEST_F(feed_device_name, that_is_a_file_here_plays_into_the_file)
{
    std::filesystem::create_symlink(ttyname(terminal), dir / "dev/ttyFAKE0");
    // Both candidates exist now, and the file wins: there is no notice, and the terminal gets
    // nothing.
    write_file(dir / "ttyFAKE0", "");
    feed_run run = run_feed_in_process(dir.path(), {"tape.cas", "ttyFAKE0"}, "");
    EXPECT_EQ(run.result.out, played);
    EXPECT_EQ(read_file(dir / "ttyFAKE0"), record);
    EXPECT_EQ(arrived(), "");
}

TEST_F(feed_device_name, whose_namesake_is_no_device_becomes_a_new_file_as_before)
{
    // An ordinary file under dev does not count as a device, so the name is taken as a new file in
    // the working directory, with the usual notice.
    write_file(dir / "dev/ttyFAKE0", "");
    feed_run run = run_feed_in_process(dir.path(), {"tape.cas", "ttyFAKE0"}, "");
    EXPECT_EQ(run.result.out,
              "Serial port ttyFAKE0 is a new file, not a serial device: the bytes go into it.\n" + played);
    EXPECT_EQ(read_file(dir / "ttyFAKE0"), record);
}

}  // namespace
