#include "ssh/runtime/catalog_apply_seams.h"

namespace fernquill::ssh {

boost::asio::awaitable<bool> cert_cache_invalidate(std::shared_ptr<CertificateCache> cache,
                                                   CertificatePlanPredicate predicate) {
  // No certificate is ever cached yet, so there is nothing to remove.
  if (!cache || !predicate) co_return true;
  co_return true;
}

boost::asio::awaitable<void> cert_cache_purge_servers(const SshRuntime& runtime, std::vector<std::string> servers) {
  (void)runtime;
  (void)servers;
  co_return;
}

boost::asio::awaitable<TeardownReport> ssh_teardown_scope(const SshRuntime& runtime, std::vector<std::string> servers,
                                                          AccessState reason) {
  (void)runtime;
  (void)servers;
  (void)reason;
  co_return TeardownReport{};
}

}  // namespace fernquill::ssh
