#include "path/private_dir.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "path/owned_file.h"

namespace fernquill::path {

using base::Error;

void create_private_dir(const std::filesystem::path& path) {
  check_no_nul(path);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw Error::wrap("creating private FernQuill directory", Error::from_error_code(ec));
  while (::chmod(path.c_str(), 0700) != 0) {
    if (errno != EINTR) throw Error::from_errno(errno);
  }
}

void private_state_dir_create(const std::filesystem::path& path) {
  check_no_nul(path);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error::wrap("creating private state directory", Error::from_errno(errno));
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw Error::from_errno(errno);
  if (!S_ISDIR(status.st_mode) || (status.st_mode & 077) != 0 || status.st_uid != ::geteuid()) {
    throw Error("the existing state directory must be private and owned by this identity");
  }
}

}  // namespace fernquill::path
