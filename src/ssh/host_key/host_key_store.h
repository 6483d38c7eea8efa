#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ssh/host_key/host_public_key.h"

namespace fernquill::ssh {

// What a host key judge is told about a key that the store does not hold.
struct HostKeyObservation {
  std::string server;       // the store name of the target
  std::string public_key;   // serialised as "publicKey": the OpenSSH line
  std::string fingerprint;  // "SHA256:..."
  bool mismatch = false;    // the store holds other keys under this name
};

// The words of the center's answer.
enum class HostKeyVerdict { verified, pending, mismatch };

// Decides on a host key that the store does not hold; the center client
// installs one that reports the key to the center and answers its verdict.
class HostKeyJudge {
 public:
  virtual ~HostKeyJudge() = default;
  virtual boost::asio::awaitable<HostKeyVerdict> judge_host_key(HostKeyObservation observation) = 0;
};

// The host keys the center holds, by lower-cased server name, shared by every
// connection of the process that uses it, with a set-once judge slot. Key
// lists only grow.
class HostKeyStore {
 public:
  explicit HostKeyStore(std::shared_ptr<HostKeyJudge> judge = nullptr) : judge_(std::move(judge)) {}
  HostKeyStore(const HostKeyStore&) = delete;
  HostKeyStore& operator=(const HostKeyStore&) = delete;

  struct Lookup {
    bool recorded = false;  // an equal key is listed under the name
    bool mismatch = false;  // the name lists at least one key
  };
  Lookup lookup(std::string_view name, const HostPublicKey& key) const;

  // Appends the key under the name unless an equal key is already listed;
  // true when it was appended.
  bool add_key(std::string_view name, HostPublicKey key);
  std::vector<HostPublicKey> keys_for(std::string_view name) const;

  std::shared_ptr<HostKeyJudge> judge() const;

 private:
  friend void install_judge(HostKeyStore& store, std::shared_ptr<HostKeyJudge> judge);

  mutable std::mutex keys_mutex_;
  std::map<std::string, std::vector<HostPublicKey>, std::less<>> keys_;
  mutable std::mutex judge_mutex_;
  std::shared_ptr<HostKeyJudge> judge_;
};

// Sets the store's judge once; a second installation fails with "the host key
// judge was already installed" and the offered judge is dropped.
void install_judge(HostKeyStore& store, std::shared_ptr<HostKeyJudge> judge);

// An empty store, its judge slot set when one is given.
std::shared_ptr<HostKeyStore> make_host_key_store(std::shared_ptr<HostKeyJudge> judge = nullptr);

// The key under which a server's host keys are stored: trimmed of white space
// and ASCII-lower-cased.
std::string host_key_store_name(std::string_view server_name);

}  // namespace fernquill::ssh
