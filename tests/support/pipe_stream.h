// An input stream over the read end of a pipe: reads block until the test writes or closes.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <istream>
#include <memory>
#include <streambuf>
#include <string_view>

namespace quoril::test {

struct FdBuffer : std::streambuf {
    int fd;
    char buffer[64];
    explicit FdBuffer(int f) : fd(f) {}
    ~FdBuffer() override { ::close(fd); }
    int_type underflow() override {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return traits_type::eof();
        setg(buffer, buffer, buffer + n);
        return traits_type::to_int_type(buffer[0]);
    }
};

struct FdStream : std::istream {
    FdBuffer fdBuffer;
    explicit FdStream(int fd) : std::istream(nullptr), fdBuffer(fd) { rdbuf(&fdBuffer); }
};

// The stream holds the read end; the test writes into and closes the write end.
struct Pipe {
    std::shared_ptr<std::istream> stream;
    int writeEnd = -1;

    Pipe() {
        int fds[2];
#ifdef _WIN32
        const int made = ::_pipe(fds, 1 << 16, _O_BINARY);
#else
        // A reader that has already ended closes the read end; a write then must not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
        const int made = ::pipe(fds);
#endif
        if (made == 0) {
            stream = std::make_shared<FdStream>(fds[0]);
            writeEnd = fds[1];
        }
    }
    ~Pipe() { closeWrite(); }
    void write(std::string_view text) const {
        [[maybe_unused]] const auto n = ::write(writeEnd, text.data(), unsigned(text.size()));
    }
    void closeWrite() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }
};

} // namespace quoril::test
