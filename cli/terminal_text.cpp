#include "terminal_text.h"

#include <cerrno>
#include <unistd.h>

namespace {

// The length of the valid UTF-8 sequence that starts at text[at], or 0.
std::size_t utf8_length(std::string_view text, std::size_t at)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 0;
    return length;
}

void append_escape(std::string& out, unsigned char c)
{
    static const char letters[] = "abtnvfr";  // \a is 7, \r is 13
    out += '\\';
    if (c >= 7 && c <= 13) {
        out += letters[c - 7];
        return;
    }
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string escape_control_characters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        std::size_t length = c < 0x80 ? 1 : utf8_length(text, at);
        bool control;
        if (length == 1)
            control = c < 0x20 || c == 0x7F;  // C0 and DEL
        else if (length == 0)
            control = c < 0xA0;  // a byte of no UTF-8 sequence: 0x80 to 0x9F are C1 on 8-bit terminals
        else
            control = c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;  // U+0080 to U+009F
        for (std::size_t end = at + (length == 0 ? 1 : length); at < end; ++at) {
            if (control)
                append_escape(out, static_cast<unsigned char>(text[at]));
            else
                out += text[at];
        }
    }
    return out;
}

std::string shown(std::string_view text, std::FILE* to)
{
    int error = errno;  // kept: messages show a name beside the reason of a failure
    bool terminal = isatty(fileno(to)) == 1;
    errno = error;
    return terminal ? escape_control_characters(text) : std::string(text);
}
