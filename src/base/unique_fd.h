#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

/// An owned file descriptor, closed when the owner goes. -1 owns nothing.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    /// Gives the descriptor up without closing it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

    /// Closes what is owned now, for a file whose writes matter: 0, or close's errno (errno is
    /// left set as close left it). Owns nothing afterwards.
    [[nodiscard]] int close() {
        if (fd_ < 0) {
            return 0;
        }
        return ::close(release()) == 0 ? 0 : errno;
    }

    /// Closes what is owned (an error of close is not reported: use close() for files whose
    /// writes matter) and takes `fd`.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};
