#include "core/io/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>

namespace gds {

std::string os_error(const std::string& what, const std::string& path, int err) {
    return what + " '" + path + "': " + std::strerror(err);
}

bool retry_after(int err, const Interrupted& interrupted) {
    return err == EINTR && (!interrupted || !interrupted());
}

int open_for_reading(const std::string& path, const Interrupted& interrupted) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        const int err = errno;  // the hook may make calls of its own
        if (!retry_after(err, interrupted)) {
            errno = err;
            return -1;
        }
    }
}

Result<std::vector<uint8_t>> read_file(const std::string& path, const Interrupted& interrupted) {
    const int fd = open_for_reading(path, interrupted);
    if (fd < 0) return Error{os_error("cannot open", path, errno)};
    auto result = read_file(path, fd, interrupted);
    ::close(fd);
    return result;
}

Result<std::vector<uint8_t>> read_file(const std::string& path, int fd, const Interrupted& interrupted) {
    struct stat st {};
    size_t expected = 0;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    // One byte more than the size, so that the read which sees the end of an
    // unchanged file needs no growth. (Asking for huge pages here saved a
    // third of the time on average but stalled up to 300 ms in compaction.)
    std::vector<uint8_t> data(std::max<size_t>(expected + 1, 4096));
    size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            const int err = errno;
            if (retry_after(err, interrupted)) continue;
            return Error{os_error("cannot read", path, err)};
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    data.resize(used);
    return data;
}

namespace {

// A short name for a new file in `directory` ("" for the current one): a
// dot, "gds-" and twelve random letters and digits, so that a target name
// of any length the system allows leaves room for it, and another process
// cannot guess it. Creation with O_EXCL settles any collision.
std::string temporary_name(const std::filesystem::path& directory) {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        // No entropy to be had: unlikely, and O_EXCL still keeps it safe.
        static std::atomic<uint64_t> counter{0};
        bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<uint64_t>(::getpid()) << 32 ^ counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    }
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";  // five bits each
    std::string name = ".gds-";
    for (int i = 0; i < 12; ++i) name += kLetters[(bits >> (5 * i)) & 31];
    return directory.empty() ? name : (directory / name).string();
}

// Gives the new file `fd`, which replaces the file `was` describes, that
// file's owner, group and permission bits, as far as the process may: an
// ordinary user can give a file only a group of their own. Where the group
// cannot be kept, the group gets what others may do, and where the owner or
// the group cannot be kept, the set-user-id and set-group-id bits go, so
// that the new file never grants more than the old one did.
std::optional<Error> keep_owner_and_mode(int fd, const struct stat& was, const std::string& path) {
    bool owner = true, group = true;
    if (::fchown(fd, was.st_uid, was.st_gid) != 0) {
        owner = false;
        group = ::fchown(fd, static_cast<uid_t>(-1), was.st_gid) == 0;
    }
    mode_t mode = was.st_mode & 07777;
    if (!group) mode = (mode & ~mode_t{070}) | ((mode & 07) << 3);
    if (!owner) mode &= ~mode_t{S_ISUID};
    if (!group) mode &= ~mode_t{S_ISGID};
    if (::fchmod(fd, mode) != 0)
        return Error{os_error("cannot set the permissions of the temporary file for", path, errno)};
    return std::nullopt;
}

// The file `path` finally names: symbolic links are followed one at a time,
// whether or not what they name exists, so that a save lands where the link
// points and the link stays. A loop, or a chain longer than the system would
// follow, fails with ELOOP.
Result<std::string> final_target(const std::string& path) {
    constexpr int kMaxLinks = 40;
    std::filesystem::path current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current.string();
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) return Error{os_error("cannot follow the link", path, ec.value())};
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return Error{os_error("cannot write", path, ELOOP)};
}

// Runs `write` on `fd`, turning an exception into an Error.
std::optional<Error> run_writer(const WriteFile& write, int fd, const std::string& path) {
    try {
        return write(fd);
    } catch (const std::exception& e) {
        return Error{"writing '" + path + "' failed: " + e.what()};
    } catch (...) {
        return Error{"writing '" + path + "' failed with an unknown exception"};
    }
}

// A device, a FIFO or a socket cannot be replaced by renaming a new file over
// it, and replacing it would destroy it: the stream goes straight into it.
std::optional<Error> write_in_place(const std::string& target, const std::string& path, const WriteFile& write,
                                   const Interrupted& interrupted) {
    int fd;
    do {
        fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && retry_after(errno, interrupted));
    if (fd < 0) return Error{os_error("cannot open", path, errno)};
    std::optional<Error> error = run_writer(write, fd, path);
    if (::close(fd) != 0 && !error) error = Error{os_error("cannot close", path, errno)};
    return error;
}

// A regular file that may be written but not replaced, because its
// directory may not be written: written over from its start, cut to what was
// written and synced. The file keeps its inode, owner and permissions, but
// this is not atomic: a failure part way (a full disk, a crash) leaves the
// file damaged, and a reader meanwhile may see a mix of old and new.
std::optional<Error> overwrite(const std::string& target, const std::string& path, const WriteFile& write) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return Error{os_error("cannot write", path, errno)};
    struct stat st {};
    std::optional<Error> error;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) error = Error{os_error("cannot write", path, EINVAL)};
    if (!error) error = run_writer(write, fd, path);
    if (!error) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0 || ::ftruncate(fd, end) != 0) error = Error{os_error("cannot truncate", path, errno)};
    }
    if (!error && ::fsync(fd) != 0) error = Error{os_error("cannot sync", path, errno)};
    if (::close(fd) != 0 && !error) error = Error{os_error("cannot close", path, errno)};
    return error;
}

}  // namespace

std::optional<Error> save_file(const std::string& path, const WriteFile& write, const Interrupted& interrupted) {
    // What the path reaches, as the kernel follows it: that alone sees
    // through links such as /dev/stdout, whose /proc target names no file.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Error{os_error("cannot write", path, EISDIR)};
        if (!S_ISREG(st.st_mode)) return write_in_place(path, path, write, interrupted);
    }
    // A regular file, or none yet: the new file goes where the links end.
    const Result<std::string> resolved = final_target(path);
    if (const auto* e = std::get_if<Error>(&resolved)) return *e;
    const std::string& target = std::get<std::string>(resolved);
    bool exists = false;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return write_in_place(target, path, write, interrupted);
        exists = true;
        // A file the process may not write is not replaced either, though
        // its directory would let a new file take its name: saving refuses
        // what opening it for writing refuses.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Error{os_error("cannot open", path, errno)};
    }

    // A file that replaces another is made private until it has that one's
    // owner and permissions: nobody else may open it meanwhile.
    const std::filesystem::path directory = std::filesystem::path(target).parent_path();
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name(directory);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int err = errno;
        // A file that may be written in a directory that may not: written in
        // place, as editors do, giving up the atomic replacement.
        if (exists && (err == EACCES || err == EPERM) && ::access(target.c_str(), W_OK) == 0)
            return overwrite(target, path, write);
        return Error{os_error("cannot create a temporary file for", path, err)};
    }

    std::optional<Error> error;
    if (exists) error = keep_owner_and_mode(fd, st, path);
    if (!error) error = run_writer(write, fd, path);
    if (!error && ::fsync(fd) != 0) error = Error{os_error("cannot sync", path, errno)};
    if (::close(fd) != 0 && !error) error = Error{os_error("cannot close", path, errno)};
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = Error{os_error("cannot replace", path, errno)};
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    // Make the rename itself durable. The new file is in place either way,
    // so a failure here is not reported.
    const int dir_fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return std::nullopt;
}

}  // namespace gds
