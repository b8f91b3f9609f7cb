// The built tapefeed's dialog, through standard input, for every way it ends
// before playing. The answers that go on to play are in port_choice_test.cpp.
#include "feed_texts.h"
#include "line_fixture.h"

namespace {

// The input is all that standard input holds; where it runs out, the dialog must end just as it
// does on ^Z.
struct dialog_case {
    std::string input;
    std::string out;
};

void PrintTo(const dialog_case& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class feed_dialog : public line_test, public ::testing::WithParamInterface<dialog_case> {
protected:
    // A file that exists but is no cassette image, for the case that gets past opening and fails
    // on the content.
    void SetUp() override { write_file(dir / "notes.txt", "not a tape\n"); }
};

TEST_P(feed_dialog, ends_with_the_texts_expected)
{
    run_options options = in_dir(dir);
    options.input = GetParam().input;
    program_result r = run_program(TAPEFEED_PATH, {"/3"}, options);
    // Status 0 holds for every case, even those where an image could not be opened, since the
    // dialog reports that and asks again.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
}

// The title appears only here; when the dialog starts over, the cases expect the hint and the
// question without it.
const std::string opening = feed_title + feed_hint + ask_image;

// An answer beginning with ^Z or ^z ends the dialog, so ^zebra.cas does too, but " ^Z" with a
// leading space only repeats the question. Ports " 3", 5, x and 0 are each refused, which with the
// first asking makes five port questions. An empty confirmation counts as yes and goes on to
// loading, while n starts over from the hint.
INSTANTIATE_TEST_SUITE_P(
    answers, feed_dialog,
    ::testing::Values(
        dialog_case{"", opening + terminated}, dialog_case{"^Z\n", opening + terminated},
        dialog_case{"^zebra.cas\n", opening + terminated}, dialog_case{"^Z", opening + terminated},
        dialog_case{" tape.cas\n  \n^Z\n", opening + ask_image + ask_image + terminated},
        dialog_case{"tape.cas\n", opening + ask_port + terminated},
        dialog_case{"tape.cas\n 3\n5\nx\n0\n^Z\n", opening + ask_port + ask_port + ask_port + ask_port + ask_port +
                                                      terminated},
        dialog_case{"tape.cas\n3\n", opening + ask_port + confirm("TAPE.CAS") + terminated},
        dialog_case{"sub/tape.cas\n\nx\n ^Z\n^z\n",
                    opening + ask_port + confirm("sub/TAPE.CAS") + confirm("sub/TAPE.CAS") + confirm("sub/TAPE.CAS") +
                        terminated},
        dialog_case{"tape.cas\n3\nn\nother.cas\n^Z\n",
                    opening + ask_port + confirm("TAPE.CAS") + feed_hint + ask_image + ask_port + terminated},
        dialog_case{"\n\n\n", opening + ask_port + confirm("") + loading + not_opened + feed_hint + ask_image +
                                  terminated},
        dialog_case{"missing.cas\n1\ny\n^Z\n",
                    opening + ask_port + confirm("MISSING.CAS") + loading + not_opened + feed_hint + ask_image +
                        terminated},
        dialog_case{"notes.txt\n\n\n^Z\n",
                    opening + ask_port + confirm("NOTES.TXT") + loading +
                        "notes.txt is not a cassette image: it does not begin with a \"FUJI\" chunk.\n" + feed_hint +
                        ask_image + terminated}));

}  // namespace
