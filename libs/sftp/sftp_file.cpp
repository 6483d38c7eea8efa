#include "sftp/sftp_file.h"

#include <fmt/format.h>

namespace fernquill::sftp {

namespace asio = boost::asio;

SftpFile::SftpFile(std::shared_ptr<SftpSession> session, std::shared_ptr<const Bytes> handle,
                   SlotSemaphore::Permit permit)
    : session_(std::move(session)), handle_(std::move(handle)), permit_(std::move(permit)), open_(true) {}

SftpFile::SftpFile(SftpFile&& other) noexcept
    : session_(std::move(other.session_)),
      handle_(std::move(other.handle_)),
      permit_(std::move(other.permit_)),
      open_(other.open_) {
  other.open_ = false;
}

SftpFile& SftpFile::operator=(SftpFile&& other) noexcept {
  if (this != &other) {
    drop();
    session_ = std::move(other.session_);
    handle_ = std::move(other.handle_);
    permit_ = std::move(other.permit_);
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

SftpFile::~SftpFile() { drop(); }

void SftpFile::drop() noexcept {
  if (open_ && session_) {
    open_ = false;
    try {
      session_->background_close(handle_, std::move(permit_));
    } catch (...) {
      // Starting the task failed: the permit goes back with the file.
    }
  }
  permit_.release();
}

namespace {

Bytes path_packet(std::uint8_t type, std::string_view path) {
  Bytes packet = sftp_new_packet(type);
  sftp_put_string(packet, path);
  return packet;
}

asio::awaitable<SftpFile> open_handle(std::shared_ptr<SftpSession> session, Bytes packet, const char* name) {
  auto acquiring = session->acquire_handle_slot();
  SlotSemaphore::Permit permit = co_await std::move(acquiring);
  auto requesting = session->request(std::move(packet));
  SftpReply reply = co_await std::move(requesting);
  if (auto* handle = std::get_if<reply::Handle>(&reply)) {
    const ByteView bytes = handle->handle.view();
    auto copied = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
    co_return SftpFile(std::move(session), std::move(copied), std::move(permit));
  }
  permit.release();
  throw session->unexpected_reply_error(name, reply);
}

}  // namespace

asio::awaitable<SftpFile> sftp_open(std::shared_ptr<SftpSession> session, std::string path, std::uint32_t flags,
                                    std::optional<std::uint32_t> permissions) {
  Bytes packet = path_packet(packet_type::open, path);
  sftp_put_u32(packet, flags);
  sftp_put_attrs(packet, permissions);
  auto opening = open_handle(std::move(session), sftp_finish_packet(std::move(packet)), "OPEN");
  co_return co_await std::move(opening);
}

asio::awaitable<SftpFile> sftp_opendir(std::shared_ptr<SftpSession> session, std::string path) {
  auto opening = open_handle(std::move(session), sftp_finish_packet(path_packet(packet_type::opendir, path)), "OPENDIR");
  co_return co_await std::move(opening);
}

asio::awaitable<void> sftp_file_close(SftpFile file) {
  std::shared_ptr<SftpSession> session = file.session_;
  file.open_ = false;
  Bytes packet = sftp_new_packet(packet_type::close);
  sftp_put_string(packet, ByteView(*file.handle_));
  auto closing = session->status_request(sftp_finish_packet(std::move(packet)), "CLOSE");
  co_await std::move(closing);
}

asio::awaitable<std::vector<SftpNameEntry>> sftp_readdir(SftpFile& dir) {
  Bytes packet = sftp_new_packet(packet_type::readdir);
  sftp_put_string(packet, dir.handle());
  auto requesting = dir.session().request(sftp_finish_packet(std::move(packet)));
  SftpReply reply = co_await std::move(requesting);
  if (auto* name = std::get_if<reply::Name>(&reply)) co_return std::move(name->entries);
  throw dir.session().unexpected_reply_error("READDIR", reply);
}

asio::awaitable<SftpAttrs> sftp_fstat(SftpFile& file) {
  auto requesting = file.session().attrs_request(packet_type::fstat, file.handle(), "FSTAT");
  co_return co_await std::move(requesting);
}

asio::awaitable<void> sftp_fsync(SftpFile& file) {
  if (!file.session().extensions().fsync) throw SftpError::not_advertised("fsync@openssh.com");
  Bytes packet = sftp_new_extended_packet("fsync@openssh.com");
  sftp_put_string(packet, file.handle());
  auto requesting = file.session().status_request(sftp_finish_packet(std::move(packet)), "fsync@openssh.com");
  co_await std::move(requesting);
}

asio::awaitable<SftpAttrs> sftp_stat(std::shared_ptr<SftpSession> session, std::string path) {
  auto requesting = session->attrs_request(packet_type::stat, sftp_bytes(path), "STAT");
  co_return co_await std::move(requesting);
}

asio::awaitable<SftpAttrs> sftp_lstat(std::shared_ptr<SftpSession> session, std::string path) {
  auto requesting = session->attrs_request(packet_type::lstat, sftp_bytes(path), "LSTAT");
  co_return co_await std::move(requesting);
}

asio::awaitable<void> sftp_setstat(std::shared_ptr<SftpSession> session, std::string path,
                                   std::optional<std::uint32_t> permissions) {
  Bytes packet = path_packet(packet_type::setstat, path);
  sftp_put_attrs(packet, permissions);
  auto requesting = session->status_request(sftp_finish_packet(std::move(packet)), "SETSTAT");
  co_await std::move(requesting);
}

asio::awaitable<void> sftp_mkdir(std::shared_ptr<SftpSession> session, std::string path,
                                 std::optional<std::uint32_t> permissions) {
  Bytes packet = path_packet(packet_type::mkdir, path);
  sftp_put_attrs(packet, permissions);
  auto requesting = session->status_request(sftp_finish_packet(std::move(packet)), "MKDIR");
  co_await std::move(requesting);
}

asio::awaitable<void> sftp_rmdir(std::shared_ptr<SftpSession> session, std::string path) {
  auto requesting = session->status_request(sftp_finish_packet(path_packet(packet_type::rmdir, path)), "RMDIR");
  co_await std::move(requesting);
}

asio::awaitable<void> sftp_remove(std::shared_ptr<SftpSession> session, std::string path) {
  auto requesting = session->status_request(sftp_finish_packet(path_packet(packet_type::remove, path)), "REMOVE");
  co_await std::move(requesting);
}

asio::awaitable<void> sftp_rename(std::shared_ptr<SftpSession> session, std::string from, std::string to) {
  Bytes packet = path_packet(packet_type::rename, from);
  sftp_put_string(packet, to);
  auto requesting = session->status_request(sftp_finish_packet(std::move(packet)), "RENAME");
  co_await std::move(requesting);
}

asio::awaitable<void> sftp_posix_rename(std::shared_ptr<SftpSession> session, std::string from, std::string to) {
  if (!session->extensions().posix_rename) throw SftpError::not_advertised("posix-rename@openssh.com");
  Bytes packet = sftp_new_extended_packet("posix-rename@openssh.com");
  sftp_put_string(packet, from);
  sftp_put_string(packet, to);
  auto requesting = session->status_request(sftp_finish_packet(std::move(packet)), "posix-rename@openssh.com");
  co_await std::move(requesting);
}

asio::awaitable<std::string> sftp_realpath(std::shared_ptr<SftpSession> session, std::string path) {
  auto requesting = session->request(sftp_finish_packet(path_packet(packet_type::realpath, path)));
  SftpReply reply = co_await std::move(requesting);
  auto* name = std::get_if<reply::Name>(&reply);
  if (name == nullptr) throw session->unexpected_reply_error("REALPATH", reply);
  if (name->entries.size() != 1) {
    const SharedSessionError error = session->fail(
        SftpSessionError::protocol_violation(fmt::format("REALPATH returned {} names", name->entries.size())));
    throw SftpError::session(error);
  }
  const Bytes& filename = name->entries.front().filename;
  co_return std::string(filename.begin(), filename.end());
}

}  // namespace fernquill::sftp
