#pragma once
// Files as the codec uses them: reading one whole, and writing one without
// ever leaving a damaged file behind. Failures are returned, never thrown.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/io/error.hpp"

namespace gds {

// "cannot open 'x.gds': No such file or directory": `what` the path and the
// text of the OS error `err`.
std::string os_error(const std::string& what, const std::string& path, int err);

// Asked when a call that may wait without end (opening a FIFO that no
// writer has opened yet, reading a pipe that stays silent) is cut short by a
// signal (EINTR): true gives up, and the operation fails with the OS's
// message for EINTR; false makes the call again. With none, the call is
// always made again. A caller that handles signals itself (an interpreter
// whose handler only takes note) passes one to learn of them while it waits;
// a handler installed with SA_RESTART never cuts the wait short.
using Interrupted = std::function<bool()>;

// Whether a call that failed with `err` should be made again: EINTR, unless
// `interrupted` says to give up.
bool retry_after(int err, const Interrupted& interrupted);

// Opens `path` for reading (close-on-exec), making the call again as
// retry_after says; -1 with errno set when it fails.
int open_for_reading(const std::string& path, const Interrupted& interrupted = {});

// The whole file. The message names the path and the OS error.
Result<std::vector<uint8_t>> read_file(const std::string& path, const Interrupted& interrupted = {});
// The rest of the open file `fd`, to its end (a pipe until its writer closes
// it); `path` names it in messages. The descriptor stays open.
Result<std::vector<uint8_t>> read_file(const std::string& path, int fd, const Interrupted& interrupted = {});

// Writes a file safely: `write` gets a new temporary file in the target's
// directory (created exclusively under a short unpredictable name, mode 0666
// less the umask; replacing a file, it is private until it has that file's
// owner, group and permission bits, as far as the process may set them),
// which is then synced and renamed over `path`.
// Symbolic links at `path` are followed to the end, even to a file that does
// not exist yet, so the file they name is written and the links stay; a
// loop of links fails. When `write` returns an Error (or throws), or any step
// fails, the temporary file is removed and `path` is left as it was. A target
// that exists and is not a regular file (a device, a FIFO) cannot be replaced
// atomically: `write` gets it opened for writing instead, and a failure may
// leave part of the stream in it. So does a regular file that may be written
// in a directory that may not (no temporary file can be made beside it): it
// is written over in place and cut to length, which keeps the file itself
// but is not atomic: a failure part way leaves it damaged. A regular file the
// process may not write (its mode, or another user's) is refused untouched,
// with the OS's reason, as opening it for writing would be.
// `write` must not close the descriptor. `interrupted` is asked when a
// signal cuts opening the target short (a FIFO without a reader waits).
using WriteFile = std::function<std::optional<Error>(int fd)>;
std::optional<Error> save_file(const std::string& path, const WriteFile& write, const Interrupted& interrupted = {});

}  // namespace gds
