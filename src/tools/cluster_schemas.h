#pragma once

#include <cstdint>
#include <string_view>

#include "tools/schema_fragments.h"

// Schema fragments of the cluster tools' arguments. They belong with the
// cluster tools and move there once those exist.
namespace fernquill::tools {

// The `spec` of ssh_cluster_manage: one cluster definition.
Json cluster_spec_schema();

// The `spec` of ssh_cluster_policy: one route policy.
Json cluster_policy_spec_schema();

// The `expectedRevision` of the cluster configuration tools.
Json config_revision_schema();

// {"type":"integer","minimum":min,"maximum":max,"default":def,"description":d}
Json bounded_integer_schema(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t default_value,
                            std::string_view description);

}  // namespace fernquill::tools
