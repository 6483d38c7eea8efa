#pragma once

// The catalog side of a catalog apply: the swap under the write lock, and
// the summary of the catalog as it is. What follows a swap (certificate
// eviction and purge, retirement of pooled connections, teardown of removed
// servers) works from the CatalogChanges the swap returns, after the lock is
// released.

#include <boost/asio/awaitable.hpp>

#include "ssh/runtime/server_catalog.h"

namespace fernquill::ssh {

struct SshRuntime;

// Takes the catalog write lock, works out the changes against the catalog
// it replaces, installs `next` whole and releases the lock. From its return
// every resolution sees the new catalog. The old records are discarded here
// (their secrets wiped).
boost::asio::awaitable<CatalogChanges> catalog_swap(const SshRuntime& runtime, ServerCatalog next);

// Three empty lists and the current number of servers.
boost::asio::awaitable<CatalogReloadSummary> catalog_summary_current(const SshRuntime& runtime);

// The summary of a swap, with `total` read afresh under a read lock (it may
// already include a later apply).
boost::asio::awaitable<CatalogReloadSummary> catalog_summary_after(const SshRuntime& runtime,
                                                                   const CatalogChanges& changes);

}  // namespace fernquill::ssh
