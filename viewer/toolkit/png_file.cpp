// Writing pictures as PNG files, through a temporary file renamed into place.

#include "viewer/toolkit/toolkit.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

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

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// One chunk: length, kind, data, and the CRC of kind and data.
void put_chunk(std::vector<uint8_t>& out, const char kind[4], const uint8_t* data, size_t size) {
    put_u32(out, static_cast<uint32_t>(size));
    const size_t at = out.size();
    out.insert(out.end(), kind, kind + 4);
    out.insert(out.end(), data, data + size);
    put_u32(out, static_cast<uint32_t>(::crc32(0, out.data() + at, static_cast<uInt>(size + 4))));
}

// Rows [first, end) of the image data, each its filter byte and pixels, as raw deflate blocks that refer to nothing
// before them; taken a row at a time, so the filtered picture never exists whole. They end on a byte boundary
// (a sync flush) unless `last`, which closes the stream. No filter: on layouts, whose rows repeat runs of a few
// colours, zlib's fastest level finds the runs three or four bytes back by itself, and measured on a 1200 x 800 SRAM
// macro that is both quicker and a quarter smaller than filtering each row by its left neighbour (which turns a run
// of one colour into zeros but splits the runs of a pattern).
struct Band {
    uint32_t first = 0, end = 0;
    bool last = false;
    std::vector<uint8_t> packed;
    uLong adler = 0;  // of the band's filtered bytes
    bool ok = false;
};

void deflate_band(const RgbaImage& image, bool opaque, Band& band) {
    const size_t channels = opaque ? 3 : 4, stride = size_t{image.width} * channels;
    z_stream z{};
    if (::deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    struct End {
        z_stream& z;
        ~End() { ::deflateEnd(&z); }
    } end{z};
    std::vector<uint8_t> row(stride + 1);
    band.packed.resize(std::max<size_t>(4096, (stride + 1) * (band.end - band.first) / 4));
    band.adler = ::adler32(0, nullptr, 0);
    z.next_out = band.packed.data();
    z.avail_out = static_cast<uInt>(band.packed.size());
    for (uint32_t y = band.first; y <= band.end; ++y) {
        const bool closing = y == band.end;
        if (!closing) {
            row[0] = 0;  // filter: none
            const uint32_t* pixels = image.pixels.data() + size_t{y} * image.width;
            if (opaque) {
                uint8_t* to = row.data() + 1;
                for (uint32_t x = 0; x < image.width; ++x, to += 3) {
                    const uint32_t p = pixels[x];
                    to[0] = static_cast<uint8_t>(p), to[1] = static_cast<uint8_t>(p >> 8), to[2] = static_cast<uint8_t>(p >> 16);
                }
            } else {
                std::memcpy(row.data() + 1, pixels, stride);
            }
            band.adler = ::adler32(band.adler, row.data(), static_cast<uInt>(row.size()));
            z.next_in = row.data();
            z.avail_in = static_cast<uInt>(row.size());
        }
        const int flush = !closing ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (z.avail_out == 0) {
                const size_t used = band.packed.size();
                band.packed.resize(used * 2);
                z.next_out = band.packed.data() + used;
                z.avail_out = static_cast<uInt>(band.packed.size() - used);
            }
            const int status = ::deflate(&z, flush);
            if (status == Z_STREAM_END) break;
            if (status != Z_OK && status != Z_BUF_ERROR) return;
            // Done with a row once its bytes are in, with a sync flush once it leaves room to spare; the finish
            // ends at the stream's end above.
            if (flush == Z_NO_FLUSH ? z.avail_in == 0 : flush == Z_SYNC_FLUSH && z.avail_out != 0) break;
        }
    }
    band.packed.resize(z.total_out);
    band.ok = true;
}

// The zlib stream of the image data. A large picture is cut into bands of rows deflated side by side, each from a
// fresh window, and joined: a valid stream whose checksum is the bands' combined, a little larger than one made
// whole (each band starts without history) and a few times quicker to make.
std::optional<std::vector<uint8_t>> deflate_rows(const RgbaImage& image, bool opaque) {
    constexpr uint32_t kMinBandRows = 64;
    constexpr unsigned kMaxBands = 4;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto count = std::clamp<uint32_t>(image.height / kMinBandRows, 1, std::min(kMaxBands, cores));
    std::vector<Band> bands(count);
    for (uint32_t k = 0; k < count; ++k) {
        bands[k].first = static_cast<uint32_t>(uint64_t{image.height} * k / count);
        bands[k].end = static_cast<uint32_t>(uint64_t{image.height} * (k + 1) / count);
        bands[k].last = k + 1 == count;
    }
    // Memory running out in a band leaves it not ok, as any failure of it does: never an exception out of a
    // thread of its own, nor past threads not yet joined.
    const auto deflate_or_fail = [&image, opaque](Band& band) {
        try {
            deflate_band(image, opaque, band);
        } catch (const std::bad_alloc&) {
            band.ok = false;
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(count);
    for (uint32_t k = 1; k < count; ++k) {
        try {
            helpers.emplace_back(deflate_or_fail, std::ref(bands[k]));
        } catch (const std::system_error&) {
            deflate_or_fail(bands[k]);  // no thread to be had: this one does it
        }
    }
    deflate_or_fail(bands[0]);
    for (std::thread& t : helpers) t.join();

    std::vector<uint8_t> out = {0x78, 0x01};  // deflate, 32 KiB window, fastest level
    uLong adler = ::adler32(0, nullptr, 0);
    const size_t stride = size_t{image.width} * (opaque ? 3 : 4) + 1;
    for (const Band& band : bands) {
        if (!band.ok) return std::nullopt;
        out.insert(out.end(), band.packed.begin(), band.packed.end());
        adler = ::adler32_combine(adler, band.adler, static_cast<z_off_t>(stride * (band.end - band.first)));
    }
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
    return out;
}

// The whole file: 8-bit RGB (opaque) or RGBA.
std::optional<std::vector<uint8_t>> encode_png(const RgbaImage& image, bool opaque) {
    const std::optional<std::vector<uint8_t>> packed = deflate_rows(image, opaque);
    if (!packed) return std::nullopt;
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.reserve(packed->size() + 64);
    std::vector<uint8_t> header;
    put_u32(header, image.width);
    put_u32(header, image.height);
    header.insert(header.end(), {8, static_cast<uint8_t>(opaque ? 2 : 6), 0, 0, 0});
    put_chunk(out, "IHDR", header.data(), header.size());
    put_chunk(out, "IDAT", packed->data(), packed->size());
    put_chunk(out, "IEND", nullptr, 0);
    return out;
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
    // zlib at its fastest setting: a fraction of the time of stb's own
    // compressor, for files about as small. An opaque picture goes as RGB, a
    // quarter fewer bytes.
    bool opaque = true;
    for (const uint32_t p : image.pixels) opaque = opaque && (p >> 24) == 255;
    const std::optional<std::vector<uint8_t>> png = encode_png(image, opaque);
    if (png) write_all(&out, const_cast<uint8_t*>(png->data()), static_cast<int>(png->size()));
    const int ok = png.has_value();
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
