#pragma once

#include "tools/schema_fragments.h"

// Schema fragments of ssh_node_manage's node configuration arguments. They
// belong with the node tool and move there once it exists.
namespace fernquill::tools {

// The list of public STUN intentions (top-level `stun` of ssh_node_manage).
Json node_stun_schema();

// The `update` object of the configure action.
Json node_update_schema();

// The periodic probe list of a node (`update.probes`); the cluster definition adapts
// it for its members.
Json probe_list_schema();

// The complete native connectivity object (legacy nodes).
Json native_connectivity_schema();

// A reference to a STUN secret held in the center's vault.
Json stun_secret_ref_schema();

}  // namespace fernquill::tools
