// Reads that wait without end (a FIFO no writer has opened, a pipe whose
// writer stays silent) and the signals that cut them short: the reader asks
// its Interrupted hook, gives up when the hook says so, and otherwise (or
// with no hook) waits on and reads what the writer finally sends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/io/gds_reader.hpp"
#include "core/io/gds_writer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A read that never gives up is ended this long after the signals began, by
// sending it the file: the test then fails instead of hanging.
constexpr auto kHangGuard = 10s;

std::atomic<int> g_signals{0};  // SIGUSR1s handled
extern "C" void count_signal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

// A small file to read: one cell "top" holding a rectangle.
Bytes design_bytes() {
    db::Library lib("L");
    db::Cell top("top");
    top.add_shape({1}, geo::Shape{geo::Rectangle{{0, 0}, {40, 20}}});
    lib.add_cell(top);
    auto stream = gds::GdsWriter::convert_library(lib, 1000);
    return std::get<Bytes>(gds::encode(std::get<gds::StreamLibrary>(stream)));
}

// Where the read waits: in open() on a FIFO with no writer, or in read() on a
// pipe (reached by its /dev/fd name) whose writer sends nothing yet.
enum class Source { Fifo, Pipe };

class Waiting {
public:
    Waiting(Source source, const std::filesystem::path& dir) {
        if (source == Source::Fifo) {
            fifo_ = (dir / "in.gds").string();
            EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
            path_ = fifo_;
        } else {
            EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
            path_ = "/dev/fd/" + std::to_string(pipe_[0]);
        }
    }
    ~Waiting() {
        for (const int fd : pipe_)
            if (fd >= 0) ::close(fd);
        if (!fifo_.empty()) ::unlink(fifo_.c_str());
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    const std::string& path() const { return path_; }

    // Writes `bytes` and closes the writing side, which ends the reader's
    // wait. The FIFO is opened for writing once a reader has it open (tried
    // for a second: between two attempts to open it the reader has not).
    void send(const Bytes& bytes) {
        int out = pipe_[1];
        for (int attempt = 0; !fifo_.empty() && out < 0 && attempt < 1000; ++attempt) {
            out = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (out < 0) std::this_thread::sleep_for(1ms);
        }
        if (out < 0) return;
        for (size_t done = 0; done < bytes.size();) {  // far less than a pipe holds
            const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(out);
        if (out == pipe_[1]) pipe_[1] = -1;
    }

private:
    std::string path_, fifo_;
    int pipe_[2] = {-1, -1};
};

class InterruptedRead : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("interrupted_read_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // As an interpreter installs its handlers: without SA_RESTART, so a
        // blocking call the signal arrives in fails with EINTR.
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
    }
    void TearDown() override {
        ::sigaction(SIGUSR1, &previous_, nullptr);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    struct sigaction previous_ {};
};

// From a thread of its own, sends SIGUSR1 to the test's thread every 2 ms
// until `enough` holds, kHangGuard has passed or the Signaller is destroyed,
// then runs `then`; joined on destruction.
class Signaller {
public:
    Signaller(std::function<bool()> enough, std::function<void()> then)
        : target_(::pthread_self()), thread_([this, enough = std::move(enough), then = std::move(then)] {
              const auto guard = std::chrono::steady_clock::now() + kHangGuard;
              while (!stop_ && !enough() && std::chrono::steady_clock::now() < guard) {
                  ::pthread_kill(target_, SIGUSR1);
                  std::this_thread::sleep_for(2ms);
              }
              then();
          }) {}
    ~Signaller() {
        stop_ = true;
        thread_.join();
    }
    Signaller(const Signaller&) = delete;
    Signaller& operator=(const Signaller&) = delete;

private:
    pthread_t target_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: starts once the rest is set
};

std::string error_of(const gds::Result<gds::Imported>& result) {
    if (const auto* e = std::get_if<gds::Error>(&result)) return e->message;
    return "(read the file)";
}

TEST_F(InterruptedRead, GivesUpWhenTheHookSaysSo) {
    struct Case {
        const char* name;
        Source source;
        int give_up_at;        // the ask that answers true
        const char* failing;   // the call the message names
    };
    const Case cases[] = {
        {"FIFO, at once", Source::Fifo, 1, "cannot open"},
        {"FIFO, on the third signal", Source::Fifo, 3, "cannot open"},
        {"silent pipe, at once", Source::Pipe, 1, "cannot read"},
        {"silent pipe, on the third signal", Source::Pipe, 3, "cannot read"},
    };
    const Bytes bytes = design_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Waiting source(c.source, dir_);
        std::atomic<int> asked{0};
        std::atomic<bool> returned{false};
        gds::Result<gds::Imported> result = gds::Error{};
        {
            // The file is sent only to a read still waiting at kHangGuard.
            Signaller signaller([&] { return returned.load(); }, [&] {
                if (!returned) source.send(bytes);
            });
            gds::ReadOptions options;
            options.interrupted = [&] { return ++asked >= c.give_up_at; };
            result = gds::GdsReader::read_file(source.path(), options);
            returned = true;
        }
        EXPECT_EQ(error_of(result), "Failed to load GDS file: " + std::string(c.failing) + " '" + source.path() +
                                        "': Interrupted system call");
        EXPECT_EQ(asked.load(), c.give_up_at);
    }
}

// A hook that says to go on, or none, leaves the read waiting through every
// signal; it reads the file once the writer sends it.
TEST_F(InterruptedRead, WaitsOnWhenTheHookSaysNoOrThereIsNone) {
    struct Case {
        const char* name;
        Source source;
        bool hook;
    };
    const Case cases[] = {
        {"FIFO, hook", Source::Fifo, true},
        {"FIFO, no hook", Source::Fifo, false},
        {"silent pipe, hook", Source::Pipe, true},
        {"silent pipe, no hook", Source::Pipe, false},
    };
    const Bytes bytes = design_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Waiting source(c.source, dir_);
        std::atomic<int> asked{0};
        g_signals = 0;
        gds::Result<gds::Imported> result = gds::Error{};
        {
            // With a hook, until it has been asked twice (two signals cut the
            // wait short and it went on after each); without one, for twenty
            // signals.
            Signaller signaller([&] { return c.hook ? asked >= 2 : g_signals >= 20; },
                                [&] { source.send(bytes); });
            gds::ReadOptions options;
            if (c.hook) options.interrupted = [&] { return ++asked, false; };
            result = gds::GdsReader::read_file(source.path(), options);
        }
        ASSERT_TRUE(std::holds_alternative<gds::Imported>(result)) << error_of(result);
        const db::Library& lib = std::get<gds::Imported>(result).library;
        const auto top = lib.get_id_by_name("top");
        ASSERT_TRUE(top);
        EXPECT_EQ(lib.get_cell(*top)->boundary_box(), (geo::AABB{{0, 0}, {40, 20}}));
        if (c.hook) {
            EXPECT_GE(asked.load(), 2);
        }
        EXPECT_GE(g_signals.load(), c.hook ? 2 : 20);
    }
}

// The hook is for calls that wait: reading a regular file, however many
// signals come, never asks it.
TEST_F(InterruptedRead, ARegularFileNeverAsks) {
    const std::string path = (dir_ / "plain.gds").string();
    {
        const Bytes bytes = design_bytes();
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(out);
    }
    std::atomic<int> asked{0};
    g_signals = 0;
    Signaller signaller([] { return false; }, [] {});
    gds::ReadOptions options;
    options.interrupted = [&] { return ++asked, true; };
    // Reads over and over while twenty signals come.
    for (int i = 0; i < 100000 && g_signals < 20; ++i) {
        const auto result = gds::GdsReader::read_file(path, options);
        ASSERT_TRUE(std::holds_alternative<gds::Imported>(result)) << error_of(result);
    }
    EXPECT_GE(g_signals.load(), 20);
    EXPECT_EQ(asked.load(), 0);
}

}  // namespace
