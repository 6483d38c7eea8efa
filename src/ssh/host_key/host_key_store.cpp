#include "ssh/host_key/host_key_store.h"

#include <algorithm>

#include "base/error.h"
#include "base/text.h"

namespace fernquill::ssh {

HostKeyStore::Lookup HostKeyStore::lookup(std::string_view name, const HostPublicKey& key) const {
  const std::lock_guard guard(keys_mutex_);
  const auto found = keys_.find(name);
  if (found == keys_.end()) return {};
  const auto& list = found->second;
  return {std::find(list.begin(), list.end(), key) != list.end(), !list.empty()};
}

bool HostKeyStore::add_key(std::string_view name, HostPublicKey key) {
  const std::lock_guard guard(keys_mutex_);
  auto found = keys_.find(name);
  if (found == keys_.end()) found = keys_.emplace(std::string(name), std::vector<HostPublicKey>{}).first;
  auto& list = found->second;
  if (std::find(list.begin(), list.end(), key) != list.end()) return false;
  list.push_back(std::move(key));
  return true;
}

std::vector<HostPublicKey> HostKeyStore::keys_for(std::string_view name) const {
  const std::lock_guard guard(keys_mutex_);
  const auto found = keys_.find(name);
  return found == keys_.end() ? std::vector<HostPublicKey>{} : found->second;
}

std::shared_ptr<HostKeyJudge> HostKeyStore::judge() const {
  const std::lock_guard guard(judge_mutex_);
  return judge_;
}

void install_judge(HostKeyStore& store, std::shared_ptr<HostKeyJudge> judge) {
  const std::lock_guard guard(store.judge_mutex_);
  if (store.judge_) throw base::Error("the host key judge was already installed");
  store.judge_ = std::move(judge);
}

std::shared_ptr<HostKeyStore> make_host_key_store(std::shared_ptr<HostKeyJudge> judge) {
  return std::make_shared<HostKeyStore>(std::move(judge));
}

std::string host_key_store_name(std::string_view server_name) {
  return base::ascii_lower(base::trim_whitespace(server_name));
}

}  // namespace fernquill::ssh
