#pragma once

// Host keys for tests, made by ssh-keygen in a temporary directory.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ssh/host_key/host_public_key.h"
#include "support/temp_dir.h"

namespace fernquill::ssh::testing {

// A key pair at dir/name ("ed25519", "ecdsa" with `bits` 256/384/521, "rsa");
// returns the public key line as ssh-keygen wrote it (with its comment).
std::string make_key_line(const test::TempDir& dir, std::string_view name, std::string_view type, int bits = 0);
HostPublicKey make_key(const test::TempDir& dir, std::string_view name, std::string_view type, int bits = 0);

// Signs dir/name.pub as a host certificate with a CA made beside it; returns
// the certificate line.
std::string make_host_certificate_line(const test::TempDir& dir, std::string_view name);

// The SHA256 fingerprint ssh-keygen -l prints for a public key file.
std::string keygen_fingerprint(const std::filesystem::path& public_key);

// Runs ssh-keygen with the arguments; fails the test on a non-zero exit.
std::string run_keygen(std::initializer_list<std::string> args);

// Runs a coroutine to completion on a private io_context.
template <typename T>
T run_await(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return result.get();
}

// The message of the Error that `body` throws (a test failure when none).
template <typename F>
std::string error_message(F&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

}  // namespace fernquill::ssh::testing
