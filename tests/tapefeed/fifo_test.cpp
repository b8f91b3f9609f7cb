// The built tapefeed pacing its bytes into a FIFO, and the failures of its line.
#include "corpus.h"
#include "feed_texts.h"
#include "line_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// Runs the built program against a FIFO, a plain file and devices that cannot be opened, and
// checks its exit status, its console text and the bytes that arrive. Where pace matters, feed()
// plays an image into the FIFO and returns the run together with the received bytes, their arrival
// times and the start they are measured from. Other tests write tape.cas themselves and call
// run_program in the same directory, so that relative names resolve there. The median gap judges
// the pace, since a few late arrivals hardly move it, while lower bounds from the start catch
// bytes sent too soon.
class feed_fifo : public line_test {
protected:
    // dir belongs to the base class, so it exists before the FIFO is made in it and outlives it.
    fifo_end end{dir / "line"};

    // The median gap between a record's bytes is one frame at the rate.
    void expect_paced_at(const received& got, std::size_t from, std::size_t to, std::uint32_t baud)
    {
        std::int64_t gap = median_byte_gap(got, from, to);
        // At ten bits a byte a frame at 600 baud takes about 16.7 ms, so medians from about 16.2
        // to 19.2 ms pass. Multiplying before dividing matters: 97 / 100 alone is 0 in integers.
        EXPECT_GE(gap, frame_ns(baud) * 97 / 100) << "at " << baud << " baud";
        EXPECT_LE(gap, frame_ns(baud) * 115 / 100) << "at " << baud << " baud";
    }
};

TEST_F(feed_fifo, paces_bytes_at_the_rate_of_the_last_baud_chunk)
{
    std::string slow(12, 's');
    std::string fast(12, 'f');
    feed_result r = feed(end, untitled + baud_chunk(300) + data_chunk(0, slow) + baud_chunk(600) + data_chunk(0, fast));
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.got.bytes, slow + fast);
    EXPECT_EQ(r.run.out, setting_baud(300) + peep(0, 300) + setting_baud(600) + peep(0, 600) + end_of_tape);
    // Bytes 0 to 11 are the slow record and 12 to 23 the fast one; measured apart, neither rate
    // blurs the other's median.
    expect_paced_at(r.got, 0, 12, 300);
    expect_paced_at(r.got, 12, 24, 600);
    // Byte 11 is the twelfth, so twelve whole frames at 300 baud, about 0.4 s, must have passed;
    // byte 23 needs twelve more at 600, about 0.2 s.
    EXPECT_GE(r.got.ns[11] - r.start_ns, 12 * frame_ns(300));
    EXPECT_GE(r.got.ns[23] - r.start_ns, 12 * frame_ns(300) + 12 * frame_ns(600));
}

TEST_F(feed_fifo, keeps_the_pace_for_a_rate_that_cannot_be_set)
{
    // Nine letters and their checksum make the ten bytes measured below.
    std::string bytes = with_checksum(std::string(9, 'k'));
    feed_result r = feed(end, untitled + baud_chunk(0) + data_chunk(0, bytes));
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.run.err, "Cannot set baudrate 0, keeping the rate already set.\n");
    ASSERT_EQ(r.got.bytes, bytes);
    // The console repeats the 0 the tape asks for, while the bytes still go out at 600, the rate
    // before any baud chunk.
    EXPECT_EQ(r.run.out, setting_baud(0) + peep(0, 0) + end_of_tape);
    expect_paced_at(r.got, 0, 10, 600);
}

TEST_F(feed_fifo, shows_a_long_leader_in_full_at_once_and_sends_nothing_during_it)
{
    // 65535 ms is the longest leader a 16-bit field can hold, over a minute, so half a second ends
    // well inside it. A killed program cannot flush, so the text seen had already been written
    // out.
    feed_result r = feed(end, untitled + data_chunk(65535, "x"), 0.5);
    EXPECT_EQ(r.run.signal, SIGKILL);  // ended by the test's time-out, still pausing
    EXPECT_EQ(r.run.out, peep(65535, 600));
    EXPECT_EQ(r.got.bytes, "");
}

TEST_F(feed_fifo, plays_a_real_tape_image)
{
    SKIP_WITHOUT_CORPUS_IMAGE();
    std::string original = read_file(corpus_image_path());
    std::vector<image_chunk> chunks = parse_image(original);
    ASSERT_EQ(chunks.size(), 5u);
    // Shorter leaders and a faster line, so that the test takes a moment, not half a minute.
    std::string payloads;
    std::string out = setting_baud(57600);
    for (image_chunk& c : chunks) {
        if (c.type == "baud")
            c.aux = 57600;
        if (c.type == "data") {
            ASSERT_EQ(c.payload.size(), 132u);
            // The expected text uses the shortened leader too, so image and console stay in step.
            c.aux = static_cast<std::uint16_t>(c.aux / 100);
            payloads += c.payload;
            out += peep(c.aux, 57600);
        }
    }
    feed_result r = feed(end, build_image(chunks));
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.got.bytes, payloads);
    EXPECT_EQ(r.run.out, out + end_of_tape);
    // Three records of 132 bytes, so they begin at bytes 0, 132 and 264.
    ASSERT_EQ(r.got.ns.size(), 396u);
    EXPECT_GE(r.got.ns[0] - r.start_ns, 200 * ns_per_ms);
    // Arrival times are noted late at worst, so lower bounds from the start hold.
    EXPECT_GE(r.got.ns[132] - r.start_ns, 202 * ns_per_ms + 133 * frame_ns(57600));
    // Leaders of 200, 2 and 2 ms come before byte 264, and 265 frames: those of the 264 bytes
    // ahead of it and its own.
    EXPECT_GE(r.got.ns[264] - r.start_ns, 204 * ns_per_ms + 265 * frame_ns(57600));
}

TEST_F(feed_fifo, without_a_reader_the_device_cannot_be_opened)
{
    // A blocking open for writing would wait for a reader; ENXIO is what a non-blocking open gets.
    end.close_reader();
    write_file(dir / "tape.cas", untitled + data_chunk(0, "x"));
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", end.device()}, in_dir(dir));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot open serial port " + end.device() + ": " + std::strerror(ENXIO) + "\n" +
                         "Serial port " + end.device() + " is a FIFO that nothing reads: start the program that reads "
                         "it first.\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(feed_fifo, a_reader_that_goes_away_ends_playback_with_a_write_error)
{
    write_file(dir / "tape.cas",
               untitled + data_chunk(0, with_checksum(std::string(59, 'w'))) + data_chunk(0, "never"));
    // run_program returns only when the program has ended, so the reader has to be closed from a
    // second thread. It is joined before the checks, as destroying a joinable thread ends the
    // whole test program.
    std::thread closer([this] {
        usleep(300000);  // well into the record, which lasts a second
        end.close_reader();
    });
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", end.device()}, in_dir(dir));
    closer.join();
    EXPECT_EQ(r.exit_code, 255);
    // Writing to a FIFO without a reader also raises SIGPIPE, which by default kills the process;
    // an exit status and a message require that the program outlives it.
    EXPECT_EQ(r.err, "Cannot write to serial port " + end.device() + ": " + std::strerror(EPIPE) + "\n");
    EXPECT_EQ(r.out, peep(0, 600));
}

struct capture_case {
    const char* name;
    bool exists;  // as an empty file
};

void PrintTo(const capture_case& c, std::ostream* os) { *os << c.name; }

class feed_capture : public ::testing::TestWithParam<capture_case> {};

TEST_P(feed_capture, receives_the_bytes)
{
    temp_dir dir;
    // The length is given because the data starts with a null byte, at which a plain C string
    // would end.
    write_file(dir / "tape.cas", untitled + baud_chunk(57600) + data_chunk(0, std::string("\0\n\r", 3)) +
                                     data_chunk(1, "\xFF"));
    if (GetParam().exists)
        write_file(dir / "capture.bin", "");
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", "capture.bin"}, in_dir(dir));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "capture.bin"), std::string("\0\n\r\xFF", 4));
    // A new file is named as such, in case a device was meant.
    std::string created = "Serial port capture.bin is a new file, not a serial device: the bytes go into it.\n";
    EXPECT_EQ(r.out, (GetParam().exists ? "" : created) + setting_baud(57600) + peep(0, 57600) + peep(1, 57600) +
                         end_of_tape);
}

// The names become part of the test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(files, feed_capture,
                         ::testing::Values(capture_case{"new_file", false}, capture_case{"empty_file", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(feed_device, in_a_directory_that_does_not_exist_ends_the_program_before_it_plays)
{
    temp_dir dir;
    write_file(dir / "tape.cas", untitled + data_chunk(0, "x"));
    // A missing file is created as a capture, but a missing directory is not.
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", dir / "no-such-dir/line"}, in_dir(dir));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot open serial port " + (dir / "no-such-dir/line") + ": " + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(r.out, "");
}

// The serial devices listed after the first line are this machine's; the
// listing itself is tested in-process.
TEST(feed_device, in_dev_that_does_not_exist_is_not_created)
{
    temp_dir dir;
    write_file(dir / "tape.cas", untitled + data_chunk(0, "x"));
    const std::string missing = "/dev/tapefeed-test-no-such-device";
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", missing}, in_dir(dir));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(r.err.starts_with("Cannot open serial port " + missing + ": " + std::strerror(ENOENT) + "\n"))
        << r.err;
    // Elsewhere a missing name becomes a new file, and a run as root could create one in /dev as
    // well.
    EXPECT_FALSE(file_exists(missing));
}

}  // namespace
