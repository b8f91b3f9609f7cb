// Helpers of the player tests: cassette images in memory, the far ends of a
// pseudo-terminal and of a FIFO, and what arrives there, byte by byte, with
// the time of its arrival.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One chunk of a cassette image: header and payload.
std::string chunk(std::string_view type, std::uint16_t aux, std::string_view payload = {});
std::string data_chunk(std::uint16_t leader_ms, std::string_view bytes);
std::string baud_chunk(std::uint16_t rate);
// The body of an "fsk " chunk: durations in tenths of a millisecond.
std::string fsk_body(const std::vector<std::uint16_t>& tenths);

// A "FUJI" chunk without a description, as a cassette image begins.
inline const std::string untitled = chunk("FUJI", 0);

struct image_chunk {
    std::string type;
    std::uint16_t aux;
    std::string payload;
};

// The bytes and, after them, the checksum that makes them a good record.
std::string with_checksum(std::string_view bytes);

// The warnings tapefeed prints for the image: one before each record whose
// checksum fails, and one at the end of an image that ends inside a chunk.
std::string expected_warnings(std::string_view image);

// The chunks of a well-formed image.
std::vector<image_chunk> parse_image(std::string_view image);
std::string build_image(const std::vector<image_chunk>& chunks);

// The steady clock in nanoseconds, the clock of the player's pauses.
std::int64_t now_ns();

struct received {
    std::string bytes;
    std::vector<std::int64_t> ns;  // when each byte arrived
};

// Reads a non-blocking descriptor in a thread of its own from construction on.
class line_reader {
public:
    explicit line_reader(int fd);
    ~line_reader();
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;
    // Takes what is still waiting, stops and returns everything that arrived.
    received finish();

private:
    void run();
    int fd_;
    std::atomic<bool> stop_{false};
    received got_;
    std::thread thread_;
};

// The far end of a serial line that the player is pointed at.
class far_end {
public:
    virtual ~far_end() = default;
    virtual const std::string& device() const = 0;
    virtual int read_fd() const = 0;
};

// A pseudo-terminal: the player writes to its terminal side, the test reads
// the other. The test keeps the terminal side open too, to look at its settings.
class pty_end : public far_end {
public:
    pty_end();
    ~pty_end() override;
    const std::string& device() const override { return name_; }
    int read_fd() const override { return master_; }
    int terminal_fd() const { return slave_; }
    // Closes the test's side, as when an adapter is unplugged.
    void hang_up();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

// A FIFO whose reading end is open before the player opens it.
class fifo_end : public far_end {
public:
    explicit fifo_end(const std::string& path);
    ~fifo_end() override;
    const std::string& device() const override { return path_; }
    int read_fd() const override { return fd_; }
    void close_reader();

private:
    std::string path_;
    int fd_ = -1;
};

// Where each record's bytes begin and end in what arrived.
struct record_times {
    std::int64_t first_ns;
    std::int64_t last_ns;
};

// Splits what arrived into records of the given lengths (none empty).
std::vector<record_times> split_records(const received& got, const std::vector<std::size_t>& lengths);

// The median gap between the arrivals of the bytes from..to-1, in nanoseconds.
std::int64_t median_byte_gap(const received& got, std::size_t from, std::size_t to);

// Every byte value once, 0x00 to 0xFF.
std::string all_byte_values();
