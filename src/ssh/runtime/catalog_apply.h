#pragma once

// Installing a new server catalog and bringing the rest of the SSH layer in
// line with it: certificates whose lifetime limit went down are evicted,
// pooled connections whose path or credentials may have moved are retired,
// and the work of servers that left the catalog is torn down.

#include <cstdint>
#include <map>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ssh/runtime/catalog_apply_seams.h"
#include "ssh/runtime/server_catalog.h"

namespace fernquill::ssh {

struct SshRuntime;

// Holds for a plan with a lifetime limit whose server UID is in `lowered`
// with a value below that limit.
CertificatePlanPredicate catalog_validity_evict_predicate(std::map<std::string, std::uint64_t> lowered);

// Swaps `next` in and carries out what the change requires. Cannot fail:
// a stopped certificate cache is logged and otherwise ignored. When the
// caller stops waiting after the swap, the catalog stays replaced and the
// remaining steps are not carried out.
boost::asio::awaitable<CatalogReloadSummary> catalog_apply(const SshRuntime& runtime, ServerCatalog next);

}  // namespace fernquill::ssh
