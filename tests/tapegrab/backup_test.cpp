// Nothing overwritten: an earlier output with other bytes is kept as a
// numbered backup, one with the same bytes is not, and the round trip through
// tapewav keeps the original image.
#include "grab_fixture.h"
#include "tape_synth.h"

#include <filesystem>
#include <map>

#include "../tapewav/cassette_images.h"

namespace {

std::string kept(const std::string& name, unsigned n)
{
    return "Kept the earlier " + name + " as " + name + ".~" + std::to_string(n) + "~.\n";
}

TEST_F(grab_test, earlier_outputs_of_other_bytes_are_kept_under_the_next_free_numbers)
{
    write_file(dir / "tape.wav", render_tape_wav(generated_records(2, 40), tape_options{}));
    std::map<std::string, std::string> first, second;
    ASSERT_EQ(grab({"tape.wav", "first"}).exit_code, 0);
    for (const char* name : {"tape.cas", "tape.hex"})
        first[name] = read_file(dir / name);

    program_result r = grab({"tape.wav", "second"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.err.ends_with(wrote_line("tape") + kept("tape.hex", 1) + kept("tape.cas", 1))) << r.err;
    for (const char* name : {"tape.cas", "tape.hex"}) {
        EXPECT_EQ(read_file(dir / (name + std::string(".~1~"))), first[name]) << name;
        second[name] = read_file(dir / name);
    }

    r = grab({"tape.wav", "third"});
    EXPECT_TRUE(r.err.ends_with(wrote_line("tape") + kept("tape.hex", 2) + kept("tape.cas", 2))) << r.err;
    for (const char* name : {"tape.cas", "tape.hex"}) {
        EXPECT_EQ(read_file(dir / (name + std::string(".~1~"))), first[name]) << name;
        EXPECT_EQ(read_file(dir / (name + std::string(".~2~"))), second[name]) << name;
    }

    const std::vector<std::string> entries = dir.entries();
    r = grab({"tape.wav", "third"});
    EXPECT_TRUE(r.err.ends_with(wrote_line("tape"))) << "the same bytes again: no backup\n" << r.err;
    EXPECT_EQ(dir.entries(), entries);
}

TEST_F(grab_test, an_earlier_listing_alone_is_kept_when_only_it_changes)
{
    write_silence("tape.wav");
    ASSERT_EQ(grab({"tape.wav", "/f"}).exit_code, 1);
    write_file(dir / "tape.hex", "an older listing\n");
    program_result r = grab({"tape.wav", "/f"});
    EXPECT_TRUE(r.err.ends_with(wrote_line("tape", true) + kept("tape.hex", 1))) << r.err;
    EXPECT_EQ(read_file(dir / "tape.hex.~1~"), "an older listing\n");
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"tape.cas", "tape.fsk", "tape.hex", "tape.hex.~1~", "tape.wav"}));
}

// tapewav game.cas, then tapegrab game.wav: the image decoded has lost the
// description and the exact leaders, and the original stays.
TEST_F(grab_test, the_round_trip_through_tapewav_keeps_the_original_image)
{
    const std::string original = image_bytes(image_of(generated_records(3, 41), "Side A, with its title"));
    write_file(dir / "game.cas", original);
    run_options options;
    options.work_dir = dir.path();
    ASSERT_EQ(run_program(TAPEWAV_PATH, {"game.cas"}, options).exit_code, 0);
    program_result r = grab({"game.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(kept("game.cas", 1)), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "game.cas.~1~"), original);
    EXPECT_EQ(records_of_image(dir / "game.cas").size(), 3u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.cas", "game.cas.~1~", "game.hex", "game.wav"}));
}

}  // namespace
