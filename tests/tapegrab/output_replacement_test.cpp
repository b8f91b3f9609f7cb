// What a run does with files that already stand at its output names.
#include "grab_fixture.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Starts from a recording of silence, so a run finds no records, ends with exit code 1 and writes
// a listing that can be foretold. The tests themselves put files at the output names.
class replacement : public grab_test {
protected:
    void SetUp() override { write_silence("tape.wav"); }

    // The listing a run over the silence writes: its description line alone.
    static std::string listing() { return "side A\n"; }
};

struct link_case {
    const char* name;
    const char* output;       // a symbolic link
    const char* link_target;  // where it points, from the test's directory
    bool target_exists;
};

void PrintTo(const link_case& c, std::ostream* os) { *os << c.name; }

class linked_outputs : public replacement, public ::testing::WithParamInterface<link_case> {};

// Writing through a symbolic link must reach its target and leave the link in place. The dangling
// case has store but no file in it, so the run has to create the target.
TEST_P(linked_outputs, are_written_through_to_their_targets)
{
    const link_case& c = GetParam();
    fs::create_directory(dir / "store");
    if (c.target_exists)
        write_file(dir / c.link_target, "earlier\n");
    // The target is relative, and the system resolves it from the directory the link lies in. That
    // is dir, so dir / c.link_target names the same file.
    fs::create_symlink(c.link_target, dir / c.output);

    program_result r = grab({"tape.wav", "side A"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / c.output)) << "the link stays a link";
    EXPECT_EQ(read_file(dir / c.link_target), listing());
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"store", "tape.cas", "tape.hex", "tape.wav"}));
}

INSTANTIATE_TEST_SUITE_P(links, linked_outputs,
                         ::testing::Values(link_case{"to_an_existing_file", "tape.hex", "store/listing.hex", true},
                                           link_case{"dangling", "tape.hex", "store/new.hex", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The function make puts something other than a regular file at the path it is given; a plain
// pointer is enough, since the lambdas below capture nothing. The message uses kind as the word
// for what was found.
struct special_case {
    const char* name;
    void (*make)(const std::string& path);
    const char* kind;
};

void PrintTo(const special_case& c, std::ostream* os) { *os << c.name; }

class special_outputs : public replacement, public ::testing::WithParamInterface<special_case> {};

TEST_P(special_outputs, are_refused_before_anything_is_written)
{
    GetParam().make(dir / "tape.hex");
    std::vector<std::string> entries = dir.entries();
    program_result r = grab({"tape.wav"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, format_line_8bit + "\nCannot create output file tape.hex: it is a " + GetParam().kind +
                         ", not a regular file.\n");
    EXPECT_EQ(dir.entries(), entries) << "no output, no temporary file";
}

// Opening a FIFO for writing waits for a reader, so a run that did not look first could hang here.
// The link to /dev/null shows that the refusal goes by what a link leads to: it is reported as a
// character device, though links to regular files are followed.
INSTANTIATE_TEST_SUITE_P(
    kinds, special_outputs,
    ::testing::Values(special_case{"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
                      special_case{"link_to_a_device",
                                   [](const std::string& p) { fs::create_symlink("/dev/null", p); },
                                   "character device"},
                      special_case{"directory", [](const std::string& p) { fs::create_directory(p); },
                                   "directory"}),
    [](const auto& info) { return std::string(info.param.name); });

struct coinciding_case {
    const char* name;
    std::vector<std::string> args;
    void (*make)(const temp_dir& dir);  // over the earlier tape.cas, tape.hex and tape.fsk
    const char* message;
};

void PrintTo(const coinciding_case& c, std::ostream* os) { *os << c.name; }

class coinciding_outputs : public replacement, public ::testing::WithParamInterface<coinciding_case> {};

// Two outputs written to one file would lose one of them: refused before anything is written.
TEST_P(coinciding_outputs, are_refused_before_anything_is_written)
{
    for (const char* name : {"tape.cas", "tape.hex", "tape.fsk"})
        write_file(dir / name, std::string("earlier ") + name + "\n");
    GetParam().make(dir);
    std::vector<std::string> entries = dir.entries();
    // Taken after make has rearranged the files, as the state that a refused run must leave
    // untouched.
    std::vector<std::string> contents;
    for (const std::string& name : entries)
        contents.push_back(read_file(dir / name));

    program_result r = grab(GetParam().args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, format_line_8bit + GetParam().message);
    ASSERT_EQ(dir.entries(), entries) << "no output, no temporary file";
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(read_file(dir / entries[i]), contents[i]) << entries[i];
}

// Three ways for two names to reach one file. The first is a link from one output to the other. In
// the second, both links lead to store/listing, which does not exist, so there is no file yet
// whose identity could be compared. Hard links leave no link to follow and are alike in the file
// itself. The messages take the outputs in the order table, listing, image and name the later of
// the pair as the one that cannot be created.
INSTANTIATE_TEST_SUITE_P(
    same_file, coinciding_outputs,
    ::testing::Values(
        coinciding_case{"listing_linked_to_the_image", {"tape.wav"},
                        [](const temp_dir& d) {
                            fs::remove(d / "tape.hex");
                            fs::create_symlink("tape.cas", d / "tape.hex");
                        },
                        "\nCannot create output file tape.cas: it is the same file as output file tape.hex.\n"},
        coinciding_case{"table_linked_to_a_dangling_link_to_the_listing", {"tape.wav", "/f"},
                        [](const temp_dir& d) {
                            fs::remove(d / "tape.fsk");
                            fs::remove(d / "tape.hex");
                            fs::create_symlink("store/listing", d / "tape.fsk");
                            fs::create_symlink("store/listing", d / "tape.hex");
                            fs::create_directory(d / "store");
                        },
                        "\nCannot create output file tape.hex: it is the same file as output file tape.fsk.\n"},
        coinciding_case{"hard_links", {"tape.wav"},
                        [](const temp_dir& d) {
                            fs::remove(d / "tape.cas");
                            fs::create_hard_link(d / "tape.hex", d / "tape.cas");
                        },
                        "\nCannot create output file tape.cas: it is the same file as output file tape.hex.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives the permission bits without the file type that st_mode also holds. A link would give the
// mode of its target, since stat follows links.
mode_t mode_of(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(replacement, an_existing_file_keeps_its_mode)
{
    write_file(dir / "tape.hex", "earlier\n");
    write_file(dir / "tape.cas", "earlier\n");
    // Two modes that differ from each other and from the 0644 a new file gets under the common
    // umask 022, so a replacement with a fresh mode would show.
    chmod((dir / "tape.hex").c_str(), 0600);
    chmod((dir / "tape.cas").c_str(), 0604);
    ASSERT_EQ(grab({"tape.wav", "side A"}).exit_code, 1);
    EXPECT_EQ(read_file(dir / "tape.hex"), listing());
    EXPECT_EQ(mode_of(dir / "tape.hex"), 0600u);
    EXPECT_EQ(mode_of(dir / "tape.cas"), 0604u);
}

TEST_F(replacement, a_directory_that_takes_no_new_file_is_named)
{
    if (!unprivileged_run_possible())
        GTEST_SKIP() << "as root, needs setpriv to run as another user";
    // Without write permission no new file can be made in the directory. The permission comes back
    // right after the run, before the checks, so that the directory can be cleared afterwards.
    chmod(dir.path().c_str(), 0555);
    program_result r = grab_unprivileged({"tape.wav"});
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, format_line_8bit + "\nCannot create output file tape.hex in directory .: Permission denied\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.wav"}));
}

// In a sticky directory only a file's owner may replace it: the run sees that
// the image cannot be replaced before it puts the listing in place.
TEST_F(replacement, an_output_that_cannot_be_replaced_leaves_every_earlier_output)
{
    // Giving a file to another user takes root.
    if (geteuid() != 0 || !unprivileged_run_possible())
        GTEST_SKIP() << "needs a file of another user in a sticky directory: run as root, with setpriv";
    // World-writable and sticky: the other user may create files here, but may not remove or
    // rename over one that belongs to root.
    chmod(dir.path().c_str(), 01777);
    write_file(dir / "tape.hex", "earlier listing, the user's\n");
    write_file(dir / "tape.cas", "earlier image, root's\n");
    // The listing now belongs to the user of the run and could be replaced, while the image stays
    // root's and cannot. A listing left unchanged shows that the run did not replace one output
    // before finding the other closed to it.
    ASSERT_EQ(chown((dir / "tape.hex").c_str(), nobody, nobody), 0);

    program_result r = grab_unprivileged({"tape.wav"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("\nCannot create output file tape.cas: Operation not permitted\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir / "tape.hex"), "earlier listing, the user's\n");
    EXPECT_EQ(read_file(dir / "tape.cas"), "earlier image, root's\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.cas", "tape.hex", "tape.wav"}));
}

}  // namespace
