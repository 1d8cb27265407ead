// Writing pictures as PNG files, through a temporary file renamed into place.

#include "viewer/toolkit/toolkit.hpp"

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// The encoder's functions stay inside this file: the ImGui library links its own copy of stb.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace viewer {
namespace {

struct Output {
    int fd = -1;
    int error = 0;  // errno of the first write that failed
};

// The encoder hands the file over in pieces; a short write is retried, a failed one remembered.
void write_all(void* context, void* data, int size) {
    auto& out = *static_cast<Output*>(context);
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0 && out.error == 0) {
        const ssize_t n = ::write(out.fd, bytes, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = errno;
            return;
        }
        bytes += n;
        size -= static_cast<int>(n);
    }
}

std::string failure(const std::string& path, const std::string& reason) {
    return "cannot write PNG " + path + ": " + reason;
}

}  // namespace

std::optional<std::string> write_png(const std::string& path, const RgbaImage& image) {
    if (image.width == 0 || image.height == 0) return failure(path, "the picture has no pixels");
    if (image.pixels.size() != size_t{image.width} * image.height) {
        return failure(path, "the picture holds " + std::to_string(image.pixels.size()) + " pixels, not " +
                                 std::to_string(image.width) + " x " + std::to_string(image.height));
    }
    if (image.width > INT_MAX / 4 || image.height > INT_MAX) return failure(path, "the picture is too large");

    // A name beside `path`, so that the rename stays on one file system; created exclusively, so that two writers
    // never share one, with the permissions a new file gets (the umask applies).
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    Output out;
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        out.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd < 0 && errno != EEXIST) return failure(path, std::strerror(errno));
    }
    if (out.fd < 0) return failure(path, "no temporary file could be made beside it");

    // The encoder takes RGBA bytes in memory order: red in the lowest byte of each 32-bit pixel.
    static_assert(std::endian::native == std::endian::little, "pixels are RGBA bytes in memory order");
    const int ok = stbi_write_png_to_func(write_all, &out, static_cast<int>(image.width),
                                          static_cast<int>(image.height), 4, image.pixels.data(),
                                          static_cast<int>(image.width * 4));
    std::optional<std::string> error;
    if (!ok) {
        error = failure(path, "the PNG encoder failed (out of memory)");
    } else if (out.error != 0) {
        error = failure(path, std::strerror(out.error));
    } else if (::fsync(out.fd) != 0 && errno != EINVAL) {
        error = failure(path, std::strerror(errno));
    }
    if (::close(out.fd) != 0 && !error) error = failure(path, std::strerror(errno));
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = failure(path, std::strerror(errno));
    if (error) ::unlink(temporary.c_str());
    return error;
}

}  // namespace viewer
