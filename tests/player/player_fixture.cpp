/*
 * Builds cassette images from chunks, works out from an image what the player should warn about,
 * and captures what the player sends. A test takes a far end, a pty or a FIFO, and hands its
 * descriptor to a line_reader before playing starts. The reader's thread stamps the bytes as they
 * come in, and finish() joins it and hands over the result. split_records and median_byte_gap then
 * turn the stamps into record times and byte spacing.
 */
#include "player_fixture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// The header is four characters of type, then length and aux, low byte first: 132 bytes with aux
// 250 give 84 00 FA 00 in hex. The type must have four characters, and a payload over 65535 bytes
// would lose the high part of its length.
std::string chunk(std::string_view type, std::uint16_t aux, std::string_view payload)
{
    std::string bytes(type.substr(0, 4));
    std::size_t length = payload.size();
    for (unsigned value : {static_cast<unsigned>(length), static_cast<unsigned>(aux)}) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>((value >> 8) & 0xFF);
    }
    bytes += payload;
    return bytes;
}

std::string data_chunk(std::uint16_t leader_ms, std::string_view bytes)
{
    return chunk("data", leader_ms, bytes);
}

std::string baud_chunk(std::uint16_t rate)
{
    return chunk("baud", rate);
}

std::string fsk_body(const std::vector<std::uint16_t>& tenths)
{
    std::string body;
    for (std::uint16_t t : tenths) {
        body += static_cast<char>(t & 0xFF);
        body += static_cast<char>(t >> 8);
    }
    return body;
}

static unsigned word_at(std::string_view bytes, std::size_t at)
{
    // Without the casts, a byte of 0x80 or more would be sign-extended where char is signed and
    // spoil the other half.
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// The sum of the bytes with end-around carry, as a tape record's checksum.
static unsigned char tape_sum(std::string_view bytes)
{
    unsigned sum = 0;
    for (unsigned char b : bytes) {
        sum += b;
        // The carry is folded in after each byte: 0xFF + 0x02 = 0x101 becomes 0x02. Even 255 + 255
        // folds to 255, so the sum stays within a byte.
        sum = (sum & 0xFF) + (sum >> 8);
    }
    return static_cast<unsigned char>(sum);
}

std::string with_checksum(std::string_view bytes)
{
    return std::string(bytes) + static_cast<char>(tape_sum(bytes));
}

std::string expected_warnings(std::string_view image)
{
    std::string warnings;
    std::size_t records = 0;
    std::size_t at = 0;
    // The step also runs on continue, so skipped chunks are passed over as well. Since a chunk
    // must fit whole before at moves past it, at never exceeds the size and the subtraction cannot
    // wrap.
    for (; image.size() - at >= 8; at += 8 + word_at(image, at + 4)) {
        std::size_t length = word_at(image, at + 4);
        if (image.size() - at - 8 < length)
            break;
        if (image.substr(at, 4) != "data" || length > 8192)
            continue;
        ++records;
        std::string_view bytes = image.substr(at + 8, length);
        // An empty record takes a number but has no checksum byte to compare.
        if (!bytes.empty() && tape_sum(bytes.substr(0, length - 1)) != static_cast<unsigned char>(bytes.back()))
            warnings += "Warning: record " + std::to_string(records) + " fails its checksum; it is played as it is.\n";
    }
    // A cut header or payload leaves at on the start of its chunk, short of the end.
    if (at < image.size())
        warnings += "Warning: the image ends inside a chunk, which is not played: it was cut short.\n";
    return warnings;
}

std::vector<image_chunk> parse_image(std::string_view image)
{
    std::vector<image_chunk> chunks;
    std::size_t at = 0;
    while (at < image.size()) {
        if (image.size() - at < 8)
            throw std::runtime_error("image ends inside a header");
        std::size_t length = word_at(image, at + 4);
        if (image.size() - at - 8 < length)
            throw std::runtime_error("image ends inside a payload");
        chunks.push_back({std::string(image.substr(at, 4)), static_cast<std::uint16_t>(word_at(image, at + 6)),
                          std::string(image.substr(at + 8, length))});
        at += 8 + length;
    }
    return chunks;
}

std::string build_image(const std::vector<image_chunk>& chunks)
{
    std::string image;
    for (const image_chunk& c : chunks)
        image += chunk(c.type, c.aux, c.payload);
    return image;
}

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The thread starts here and uses the other members at once; thread_ is declared last so that they
// are initialized before it.
line_reader::line_reader(int fd) : fd_(fd), thread_([this] { run(); }) {}

line_reader::~line_reader()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void line_reader::run()
{
    for (;;) {
        // The flag is sampled before the poll, so a stop request still gets a pass that begins
        // after it. The thread ends only when such a pass finds nothing, which collects bytes
        // already waiting.
        bool stopping = stop_;
        pollfd p{fd_, POLLIN, 0};
        int ready = poll(&p, 1, stopping ? 0 : 2);
        std::int64_t at = now_ns();
        char buf[4096];
        ssize_t got = ready > 0 ? read(fd_, buf, sizeof buf) : -1;
        if (got > 0) {
            got_.bytes.append(buf, static_cast<std::size_t>(got));
            // Bytes taken by one read share one time, so gaps between them count as 0.
            got_.ns.insert(got_.ns.end(), static_cast<std::size_t>(got), at);
            continue;
        }
        if (stopping)
            return;
        // With the other side closed, poll returns at once, and the loop would spin without this
        // sleep.
        if (got == 0 || (got < 0 && ready > 0 && errno != EAGAIN))
            usleep(1000);  // no writer at the moment
    }
}

received line_reader::finish()
{
    stop_ = true;
    // The join comes before got_ is read, so no lock is needed. Call finish() once: joining again
    // would throw.
    thread_.join();
    return got_;
}

pty_end::pty_end()
{
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    name_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The player must not inherit either side: it would keep the line open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

pty_end::~pty_end()
{
    hang_up();
    close(slave_);
}

void pty_end::hang_up()
{
    if (master_ >= 0)
        close(master_);
    // The -1 keeps the destructor from closing the descriptor a second time.
    master_ = -1;
}

fifo_end::fifo_end(const std::string& path) : path_(path)
{
    if (mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    // O_NONBLOCK lets the reading end open while no writer exists.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("cannot open the FIFO");
}

fifo_end::~fifo_end()
{
    close_reader();
}

void fifo_end::close_reader()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

std::vector<record_times> split_records(const received& got, const std::vector<std::size_t>& lengths)
{
    std::vector<record_times> records;
    std::size_t at = 0;
    for (std::size_t length : lengths) {
        if (length == 0 || at + length > got.ns.size())
            throw std::runtime_error("fewer bytes arrived than the records hold");
        records.push_back({got.ns[at], got.ns[at + length - 1]});
        at += length;
    }
    return records;
}

std::int64_t median_byte_gap(const received& got, std::size_t from, std::size_t to)
{
    std::vector<std::int64_t> gaps;
    for (std::size_t i = from + 1; i < to; ++i)
        gaps.push_back(got.ns[i] - got.ns[i - 1]);
    if (gaps.empty())
        throw std::runtime_error("too few bytes for a gap");
    // Only the middle element needs its sorted place; for an even count it is the upper of the two
    // middle gaps.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

std::string all_byte_values()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}
