#include "path/owned_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"

namespace fernquill::path {
namespace {

using base::Error;
using base::ErrorKind;
using base::UniqueFd;

constexpr int kTemporaryNameAttempts = 1024;

std::string random_temporary_name() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(generator)];
  return name;
}

Error at_path(Error error, const std::filesystem::path& where) {
  return Error::wrap(error.message() + " at path " + where.string(), std::move(error));
}

// The directory that will hold the target; fails when the path has no
// last component (the root, an empty path).
std::filesystem::path parent_of(const std::filesystem::path& target) {
  std::string text = target.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty() || text == "/") throw Error("output path has no parent");
  std::filesystem::path parent = std::filesystem::path(text).parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// A private temporary file in the target's directory, removed unless
// committed by renaming.
class TemporarySibling {
 public:
  explicit TemporarySibling(const std::filesystem::path& target) {
    const auto parent = parent_of(target);
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw Error::from_error_code(ec);
    const auto directory = std::filesystem::absolute(parent, ec);
    if (ec) throw Error::from_error_code(ec);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      auto candidate = directory / random_temporary_name();
      const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        fd_.reset(fd);
        path_ = std::move(candidate);
        return;
      }
      if (errno != EEXIST) throw at_path(Error::from_errno(errno), directory);
    }
    throw at_path(Error("too many temporary files exist", ErrorKind::already_exists), directory);
  }

  TemporarySibling(const TemporarySibling&) = delete;
  TemporarySibling& operator=(const TemporarySibling&) = delete;
  ~TemporarySibling() {
    if (!committed_) ::unlink(path_.c_str());
  }

  void write_all(std::string_view contents) {
    while (::fchmod(fd_.get(), 0600) != 0) {
      if (errno != EINTR) throw Error::from_errno(errno);
    }
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_.get(), data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw at_path(Error::from_errno(errno), path_);
      }
      if (n == 0) throw at_path(Error("failed to write whole buffer", ErrorKind::other), path_);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    while (::fsync(fd_.get()) != 0) {
      if (errno != EINTR) throw Error::from_errno(errno);
    }
  }

  const std::filesystem::path& path() const noexcept { return path_; }
  void committed() noexcept { committed_ = true; }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace

void check_no_nul(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    throw Error("file name contained an unexpected NUL byte", ErrorKind::invalid_input);
  }
}

std::string read_fd_bounded(const UniqueFd& fd, const std::filesystem::path& path, std::size_t limit) {
  // Reading through a cap of limit + 1 detects a larger file without
  // reading it whole.
  const std::size_t cap = limit + 1;
  std::string contents;
  std::array<char, 64 * 1024> chunk{};
  while (contents.size() < cap) {
    const std::size_t want = std::min(chunk.size(), cap - contents.size());
    const ssize_t n = ::read(fd.get(), chunk.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::wrap("reading " + path.string(), Error::from_errno(errno));
    }
    if (n == 0) break;
    contents.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (contents.size() > limit) {
    throw Error(path.string() + " exceeds its " + std::to_string(limit) + "-byte limit", ErrorKind::invalid_data);
  }
  return contents;
}

std::string state_file_read_bounded(const std::filesystem::path& path, std::size_t limit) {
  check_no_nul(path);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error::wrap("opening " + path.string(), Error::from_errno(errno));
  return read_fd_bounded(fd, path, limit);
}

UniqueFd open_owned_private_file(const std::filesystem::path& path) {
  check_no_nul(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw Error::from_errno(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw Error::from_errno(errno);
  if (!S_ISREG(status.st_mode) || (status.st_mode & 077) != 0) {
    throw Error("the file is not a private regular file", ErrorKind::invalid_data);
  }
  if (status.st_uid != ::geteuid()) {
    throw Error("the file belongs to another identity", ErrorKind::permission_denied);
  }
  return fd;
}

void owned_file_replace_atomically(const std::filesystem::path& path, std::string_view contents) {
  check_no_nul(path);
  TemporarySibling temporary(path);
  temporary.write_all(contents);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    throw Error::wrap("atomically replacing FernQuill-owned file", Error::from_errno(errno));
  }
  temporary.committed();
}

void write_owned_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  check_no_nul(path);
  TemporarySibling temporary(path);
  temporary.write_all(contents);
  if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    temporary.committed();
    return;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    throw Error::wrap("atomically creating FernQuill-owned file", Error::from_errno(errno));
  }
  // Without a no-replace rename, a hard link gives the same guarantee; the
  // temporary name is then dropped (the destructor unlinks it).
  if (::link(temporary.path().c_str(), path.c_str()) != 0) {
    throw Error::wrap("atomically creating FernQuill-owned file", Error::from_errno(errno));
  }
}

}  // namespace fernquill::path
