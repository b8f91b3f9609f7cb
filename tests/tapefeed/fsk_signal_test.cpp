// The built tapefeed playing images with records and fsk signals into a
// pseudo-terminal and into a capture file, seen through its line log: every
// byte in order, the edges of every signal on time, the line at mark at the
// end. (A pseudo-terminal swallows a break; the log shows it.)
#include "feed_process.h"
#include "feed_texts.h"
#include "line_fixture.h"
#include "line_log_reading.h"

#include <random>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t us_per_tenth = 100;
constexpr std::int64_t tolerance_us = 1000;  // for each edge, from its deadline
// A stall of the machine may hold an edge back; the deadlines lie on one clock,
// so the edges after it are on time again. A signal may have this many late
// edges, none later than this.
constexpr std::size_t stalls_allowed = 2;
constexpr std::int64_t stall_limit_us = 10000;

const std::string real_time_refused =
    "Real-time scheduling is not granted (Operation not permitted): on a busy machine the edges of fsk signals "
    "may come late; an rtprio limit (ulimit -r) grants it.\n";

// A stretch of copy protection: a hundred durations of 2 to 50 ms.
std::vector<std::uint16_t> protection_like(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> tenths(20, 500);
    std::vector<std::uint16_t> durations(100);
    for (std::uint16_t& d : durations)
        d = static_cast<std::uint16_t>(tenths(random));
    return durations;
}

struct signal {
    std::uint16_t pause_ms;
    std::vector<std::vector<std::uint16_t>> chunks;  // the first after the pause, the others without one
};

// A tape of records and fsk signals; its line events and console text as they should be.
struct mixed_tape {
    std::string image = untitled;
    std::string out;
    std::string bytes;
    std::vector<signal> signals;
    std::vector<int> pause_of_signal;  // which pause event begins each signal
    int pauses = 0;

    void rate(std::uint16_t baud)
    {
        image += baud_chunk(baud);
        out += setting_baud(baud);
    }
    // A record of data and the checksum that makes it good.
    void record(std::uint16_t leader, const std::string& data, std::uint32_t baud)
    {
        const std::string payload = with_checksum(data);
        image += data_chunk(leader, payload);
        out += peep(leader, baud);
        bytes += payload;
        ++pauses;
    }
    void fsk(const signal& s)
    {
        for (std::size_t k = 0; k < s.chunks.size(); ++k) {
            const std::vector<std::uint16_t>& d = s.chunks[k];
            std::uint32_t tenths = 0;
            for (std::uint16_t t : d)
                tenths += t;
            std::string length = std::to_string(d.size()) + " durations in " + std::to_string(tenths / 10) + "." +
                                 std::to_string(tenths % 10) + " milliseconds.\n";
            out += k == 0 ? "\nFsk signal after " + std::to_string(s.pause_ms) + " milliseconds, " + length
                          : "\nFsk signal goes on, " + length;
            image += chunk("fsk ", k == 0 ? s.pause_ms : 0, fsk_body(d));
        }
        signals.push_back(s);
        pause_of_signal.push_back(pauses++);
    }
};

mixed_tape tape_with_protection()
{
    mixed_tape t;
    t.rate(600);
    t.record(40, "\x55\x55\xFC\x01\x02\x03", 600);
    // A protection stretch, going on in a chunk whose 0s keep the alternation.
    t.fsk({120, {protection_like(18), {0, 150, 0, 0, 80, 35, 0}}});
    t.record(30, "\x55\x55\xFA\x80\xFF", 600);
    t.fsk({25, {{100, 0, 100, 40, 60}}});
    t.rate(1200);
    t.record(10, std::string("\x55\x55\0\x0D\x0A", 5), 1200);
    t.out += end_of_tape;
    return t;
}

enum class line_kind { pty, capture };

void PrintTo(line_kind kind, std::ostream* os)
{
    *os << (kind == line_kind::pty ? "pty" : "capture");
}

struct played {
    program_result run;
    std::string line;  // what reached the far end
    std::vector<line_event> log;
};

class feed_fsk_signal : public ::testing::TestWithParam<line_kind> {
protected:
    temp_dir dir;

    played play(const std::string& image)
    {
        write_file(dir / "tape.cas", image);
        std::remove((dir / "capture.bin").c_str());
        played p;
        if (GetParam() == line_kind::pty) {
            pty_end end;
            line_reader reader(end.read_fd());
            p.run = run_program(TAPEFEED_PATH, {"tape.cas", end.device(), "--line-log", "line.log"}, in_dir(dir));
            p.line = reader.finish().bytes;
        } else {
            p.run = run_program(TAPEFEED_PATH, {"--line-log=line.log", "tape.cas", "capture.bin"}, in_dir(dir));
            p.line = read_file(dir / "capture.bin");
        }
        p.log = read_line_log(read_file(dir / "line.log"));
        return p;
    }

    std::string created() const
    {
        return GetParam() == line_kind::capture
                   ? "Serial port capture.bin is a new file, not a serial device: the bytes go into it.\n"
                   : "";
    }
};

// What of the signal's timing is off by more than its tolerance: each edge
// from its deadline after the pause (early ones, late ones beyond the stalls
// allowed), all the durations together; and whether the last one was held in
// full before the next event.
std::vector<std::string> timing_faults(const std::vector<line_event>& log, std::size_t pause, const signal& s)
{
    std::vector<std::string> faults;
    std::size_t at = index_of_pause(log, pause);
    std::vector<line_event> edges = events_after_pause(log, pause);
    std::vector<planned_edge> planned = planned_edges(s.chunks);
    std::int64_t pause_us = log[at].us;
    std::vector<std::string> stalls;
    for (std::size_t i = 0; i < std::min(edges.size(), planned.size()); ++i) {
        std::int64_t deadline = pause_us + s.pause_ms * 1000 + planned[i].at_tenths * us_per_tenth;
        std::int64_t off = edges[i].us - deadline;
        std::string fault = "edge " + std::to_string(i) + ": " + std::to_string(off) + " us from its deadline";
        if (off < -tolerance_us || off > stall_limit_us)
            faults.push_back(fault);
        else if (off > tolerance_us)
            stalls.push_back(fault);
    }
    if (stalls.size() > stalls_allowed)
        faults.insert(faults.end(), stalls.begin(), stalls.end());
    if (edges.size() == planned.size() && planned.size() >= 2) {
        double logged = static_cast<double>(edges.back().us - edges.front().us);
        double asked = static_cast<double>((planned.back().at_tenths - planned.front().at_tenths) * us_per_tenth);
        if (std::abs(logged - asked) > asked * 0.005)
            faults.push_back("all durations: " + std::to_string(logged) + " us for " + std::to_string(asked));
    }
    std::int64_t tenths = 0;
    for (const std::vector<std::uint16_t>& chunk : s.chunks)
        for (std::uint16_t t : chunk)
            tenths += t;
    // Never early, however late: no tolerance.
    const line_event& next = log[at + 1 + edges.size()];
    if (next.us < pause_us + s.pause_ms * 1000 + tenths * us_per_tenth)
        faults.push_back(next.name + " at " + std::to_string(next.us) + " us, before the signal has ended");
    return faults;
}

std::string without_real_time_refusal(std::string err)
{
    if (std::size_t at = err.find(real_time_refused); at != std::string::npos)
        err.erase(at, real_time_refused.size());
    return err;
}

// Timing may miss on a machine loaded by other tests, and the program may run
// without real-time scheduling: a playback that misses is played again, up to
// three times in all, and the last one's misses are the failures. Everything
// else must hold every time.
TEST_P(feed_fsk_signal, plays_every_byte_and_every_edge_on_time_and_ends_at_mark)
{
    const mixed_tape tape = tape_with_protection();
    std::vector<std::string> faults;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        played p = play(tape.image);
        EXPECT_EQ(p.run.exit_code, 0) << p.run.err;
        EXPECT_EQ(without_real_time_refusal(p.run.err), "");
        EXPECT_EQ(p.run.out, created() + tape.out);
        EXPECT_EQ(p.line, tape.bytes);
        EXPECT_EQ(logged_bytes(p.log), tape.bytes);
        ASSERT_FALSE(p.log.empty());
        EXPECT_EQ(p.log.front().name + " " + p.log.front().value, "rate 600");
        EXPECT_EQ(p.log.back().name, "end");
        for (std::size_t i = 1; i < p.log.size(); ++i)
            EXPECT_GE(p.log[i].us, p.log[i - 1].us) << "event " << i;
        std::string last_level;
        for (const line_event& e : p.log)
            if (e.name == "space" || e.name == "mark")
                last_level = e.name;
        EXPECT_EQ(last_level, "mark");

        faults.clear();
        for (std::size_t k = 0; k < tape.signals.size(); ++k) {
            SCOPED_TRACE("signal " + std::to_string(k));
            std::size_t pause = static_cast<std::size_t>(tape.pause_of_signal[k]);
            std::vector<line_event> edges = events_after_pause(p.log, pause);
            std::vector<planned_edge> planned = planned_edges(tape.signals[k].chunks);
            ASSERT_EQ(edges.size(), planned.size());
            for (std::size_t i = 0; i < edges.size(); ++i)
                EXPECT_EQ(edges[i].name, planned[i].space ? "space" : "mark") << "edge " << i;
            for (const std::string& f : timing_faults(p.log, pause, tape.signals[k]))
                faults.push_back("signal " + std::to_string(k) + ", " + f);
        }
        if (faults.empty() || HasFailure())
            break;
    }
    std::string all;
    for (const std::string& f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(lines, feed_fsk_signal, ::testing::Values(line_kind::pty, line_kind::capture),
                         ::testing::PrintToStringParamName());

// Whether this process may raise itself to real-time scheduling, as the program will try.
bool real_time_granted()
{
    sched_param param{};
    param.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        return false;
    param.sched_priority = 0;
    sched_setscheduler(0, SCHED_OTHER, &param);
    return true;
}

// Polls the process's scheduling policy until it is the one wanted.
bool reaches_policy(pid_t pid, int wanted)
{
    for (int waited = 0; waited < 2000; ++waited) {
        if ((sched_getscheduler(pid) & ~SCHED_RESET_ON_FORK) == wanted)
            return true;
        usleep(500);
    }
    return false;
}

TEST(feed_fsk_real_time, is_taken_for_a_signal_and_given_back_after_it)
{
    if (!real_time_granted())
        GTEST_SKIP() << "this user is not granted real-time scheduling";
    temp_dir dir;
    write_file(dir / "tape.cas", untitled + chunk("fsk ", 0, fsk_body({5000})) + data_chunk(1000, "xx"));
    process_setup setup;
    setup.work_dir = dir.path();
    feed_process feed({"tape.cas", "capture.bin"}, setup);
    feed.read_out_until("\nFsk signal after 0 milliseconds, 1 durations in 500.0 milliseconds.\n");
    EXPECT_TRUE(reaches_policy(feed.pid(), SCHED_FIFO)) << "during the signal";
    feed.read_out_until(peep(1000, 600));
    EXPECT_TRUE(reaches_policy(feed.pid(), SCHED_OTHER)) << "during the leader after it";
    program_result r = feed.finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Without the right to real-time scheduling the program says so once, however
// many signals it plays, and plays them all the same.
TEST(feed_fsk_real_time, when_refused_is_named_once)
{
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // for the user the test may switch to
    rlimit real_time;
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &real_time), 0);
    rlimit none = real_time;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    if (geteuid() != 0 && real_time_granted()) {
        setrlimit(RLIMIT_RTPRIO, &real_time);
        GTEST_SKIP() << "this user is granted real-time scheduling whatever its limit";
    }
    write_file(dir / "tape.cas", untitled + chunk("fsk ", 5, fsk_body({20, 10})) + data_chunk(0, "xx") +
                                     chunk("fsk ", 5, fsk_body({10})));
    process_setup setup;
    setup.work_dir = dir.path();
    setup.unprivileged = true;
    feed_process feed({"tape.cas", "capture.bin"}, setup);
    program_result r = feed.finish();
    setrlimit(RLIMIT_RTPRIO, &real_time);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, real_time_refused);
    EXPECT_EQ(read_file(dir / "capture.bin"), "xx");
}

}  // namespace
