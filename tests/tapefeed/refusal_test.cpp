// Arguments tapefeed refuses before it sends anything: a device that holds
// data or is no line, an image that is no cassette image. Every file stays
// byte for byte as it was, and no capture file is created.
#include "feed_process.h"
#include "feed_texts.h"
#include "line_fixture.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <map>
#include <sys/stat.h>

namespace {

struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class feed_refusal : public ::testing::TestWithParam<refusal_case> {
protected:
    temp_dir dir;
    const std::map<std::string, std::string> files{
        {"tape.cas", untitled + data_chunk(0, "tape")},
        {"precious.cas", chunk("FUJI", 0, "Precious") + data_chunk(250, "precious")},
        {"tape.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)},
        {"LISTING.HEX", "00204 4 55 55 fe a9 a9 ok\n"},
        {"short.cas", "FUJ"},
    };

    void SetUp() override
    {
        for (const auto& [name, bytes] : files)
            write_file(dir / name, bytes);
        std::filesystem::create_directory(dir / "sub");
        ASSERT_EQ(mkfifo((dir / "line").c_str(), 0600), 0);  // no reader: opening it to read would wait
        ASSERT_EQ(mkfifo((dir / "PIPE.CAS").c_str(), 0600), 0);
    }
};

TEST_P(feed_refusal, leaves_every_file_as_it_was)
{
    run_options options = in_dir(dir);
    options.timeout_seconds = 20;  // a refusal comes at once; a wait on a FIFO would not end
    program_result r = run_program(TAPEFEED_PATH, GetParam().args, options);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.out, "");
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(read_file(dir / name), bytes) << name;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LISTING.HEX", "PIPE.CAS", "line", "precious.cas", "short.cas",
                                                        "sub", "tape.cas", "tape.wav"}));
}

const std::string not_regular = " is not a cassette image: it is not a regular file.\n";
const std::string not_fuji = " is not a cassette image: it does not begin with a \"FUJI\" chunk.\n";

INSTANTIATE_TEST_SUITE_P(
    arguments, feed_refusal,
    ::testing::Values(
        refusal_case{"second_image_as_device", {"tape.cas", "precious.cas"},
                     "Serial port precious.cas is a file that holds data, not overwritten.\n"},
        refusal_case{"image_itself_as_device", {"tape.cas", "./tape.cas"},
                     "Serial port ./tape.cas is the cassette image itself, not overwritten.\n"},
        refusal_case{"null_device", {"tape.cas", "/dev/null"},
                     "Serial port /dev/null is neither a terminal, a FIFO nor a file, not written to.\n"},
        refusal_case{"directory_as_device", {"tape.cas", "sub"},
                     "Cannot open serial port sub: " + std::string(std::strerror(EISDIR)) + "\n"},
        refusal_case{"device_before_image", {"line", "tape.cas"}, "line" + not_regular},
        refusal_case{"directory_as_image", {"sub", "capture.bin"}, "sub" + not_regular},
        refusal_case{"wav_as_image", {"tape.wav", "capture.bin"}, "tape.wav" + not_fuji},
        refusal_case{"listing_as_image", {"LISTING.HEX", "capture.bin"}, "LISTING.HEX" + not_fuji},
        refusal_case{"image_shorter_than_a_type", {"short.cas", "capture.bin"}, "short.cas" + not_fuji},
        refusal_case{"listing_by_its_upper_cased_name", {"listing.hex", "capture.bin", "/?"},
                     "LISTING.HEX" + not_fuji},
        refusal_case{"fifo_by_its_upper_cased_name", {"pipe.cas", "capture.bin"}, "PIPE.CAS" + not_regular}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(feed_device_access, refused_says_that_write_access_is_needed_and_names_the_group)
{
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // reachable for the user the test may switch to
    write_file(dir / "tape.cas", untitled + data_chunk(0, "x"));
    fifo_end end(dir / "line");
    // No write permission for anyone but root, and root is not who runs it.
    ASSERT_EQ(chmod((dir / "line").c_str(), 0400), 0);
    struct stat line;
    ASSERT_EQ(stat((dir / "line").c_str(), &line), 0);
    const group* owners = getgrgid(line.st_gid);
    ASSERT_NE(owners, nullptr);
    process_setup setup;
    setup.work_dir = dir.path();
    setup.unprivileged = true;
    feed_process feed({"tape.cas", "line"}, setup);
    program_result r = feed.finish();
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot open serial port line: " + std::string(std::strerror(EACCES)) + "\n" +
                         "Playing to line needs write access to it: on most systems, membership of its group " +
                         owners->gr_name + ".\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
