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

// Sets *refusal to why the open file is not a cassette image, or to nullptr
// when it is one; false when its first bytes cannot be read, errno telling why.
bool check_image(std::FILE* file, const char** refusal)
{
    struct stat opened;
    if (fstat(fileno(file), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        *refusal = "it is not a regular file";
        return true;
    }
    char type[4];
    std::size_t got = std::fread(type, 1, sizeof type, file);
    if (got < sizeof type && std::ferror(file))
        return false;
    std::rewind(file);
    bool begins_with_fuji = got == sizeof type && std::memcmp(type, "FUJI", 4) == 0;
    *refusal = opened.st_size == 0 || begins_with_fuji ? nullptr : "it does not begin with a \"FUJI\" chunk";
    return true;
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
    bool readable = check_image(image_file, refusal);
    if (readable && *refusal == nullptr)
        return image_check::opened;
    int error = errno;
    std::fclose(image_file);
    image_file = nullptr;
    errno = error;
    return readable ? image_check::not_an_image : image_check::cannot_open;
}
