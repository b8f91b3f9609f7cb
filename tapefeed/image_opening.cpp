#include "image_opening.h"

#include "file_names.h"
#include "playback.h"
#include "serial_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

std::string image_name;

namespace {

// Why the open file is not a cassette image, or nullptr when it is one.
const char* image_refusal(std::FILE* file)
{
    struct stat opened;
    if (fstat(fileno(file), &opened) != 0 || !S_ISREG(opened.st_mode))
        return "it is not a regular file";
    char type[4];
    bool begins_with_fuji = std::fread(type, 1, sizeof type, file) == sizeof type && std::memcmp(type, "FUJI", 4) == 0;
    std::rewind(file);
    return opened.st_size == 0 || begins_with_fuji ? nullptr : "it does not begin with a \"FUJI\" chunk";
}

}  // namespace

image_check open_image(const std::string& typed, const char** refusal)
{
    // A device or a FIFO is not even opened: that alone could wait for ever.
    // The upper-cased name stands in for a name as typed that does not exist.
    image_path = typed;
    struct stat named;
    if (stat(typed.c_str(), &named) != 0 && errno == ENOENT)
        image_path = upper_case_file_part(typed);
    if (stat(image_path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        *refusal = "it is not a regular file";
        return image_check::not_an_image;
    }
    image_file = open_as_typed_or_upper(typed, "rb", &image_path);
    if (image_file == nullptr)
        return image_check::cannot_open;
    *refusal = image_refusal(image_file);
    if (*refusal == nullptr)
        return image_check::opened;
    std::fclose(image_file);
    image_file = nullptr;
    return image_check::not_an_image;
}
