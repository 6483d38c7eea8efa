#pragma once

#include <array>
#include <string_view>

// The allowed values of the enumerated tool arguments, each in the order in
// which the schemas list them. Several lists belong to other subsystems (the
// server catalog, the execution tools, the node, route, cluster, copy and sync
// tools); they live here until those subsystems publish their own.
namespace fernquill::tools::enums {

using namespace std::string_view_literals;

inline constexpr std::array kServerModes{"unrestricted"sv, "readonly"sv, "restricted"sv};
inline constexpr std::array kConfirmationModes{"off"sv, "confirm"sv, "deny"sv};
inline constexpr std::array kSandboxModes{"off"sv, "workspace"sv, "process"sv};
inline constexpr std::array kExecutionStrategies{"parallel"sv, "sequential"sv, "rolling"sv};
inline constexpr std::array kPlatforms{"linux"sv, "windows"sv};

inline constexpr std::array kServerActions{"add"sv,    "update"sv,         "remove"sv,
                                           "reload"sv, "install_helper"sv, "host_key"sv};
inline constexpr std::array kHostKeyOperations{"list"sv, "approve"sv, "reject"sv};
inline constexpr std::array kGroupActions{"list"sv,   "get"sv,    "set"sv,         "add"sv,           "update"sv,
                                          "remove"sv, "delete"sv, "add-servers"sv, "remove-servers"sv};
inline constexpr std::array kConnectionActions{"status"sv, "reconnect"sv, "disconnect"sv, "cleanup"sv};
inline constexpr std::array kCredentialActions{"plan"sv,     "apply"sv,  "verify"sv,   "policy"sv,  "breakGlass"sv,
                                               "accounts"sv, "rotate"sv, "rotateCa"sv, "settings"sv};
inline constexpr std::array kCredentialTiers{"static"sv, "ca"sv, "ca-only"sv};
inline constexpr std::array kCredentialPolicyScopes{"catalog"sv, "group"sv};
inline constexpr std::array kCredentialAccountModes{"readonly"sv, "restricted"sv};
inline constexpr std::array kCredentialCaRoles{"target"sv, "jump"sv};
inline constexpr std::array kSudoDeliveries{"none"sv, "admin"sv};

inline constexpr std::array kAccessActions{"whoami"sv,        "list"sv,        "issue_code"sv,      "set_role"sv,
                                           "set_scope"sv,     "freeze"sv,      "unfreeze"sv,        "revoke"sv,
                                           "legacy_key"sv,    "bind_device"sv, "unbind_device"sv,   "audit"sv,
                                           "candidates"sv,    "maintenance_get"sv, "maintenance_set"sv};
inline constexpr std::array kAccessMaintenanceModes{"maintain"sv, "revocations_only"sv, "disabled"sv};
inline constexpr std::array kAccessRoles{"admin"sv, "ops"sv, "read_only"sv};
inline constexpr std::array kAccessRevokeReasons{"administrator"sv, "owner_revoked"sv};
inline constexpr std::array kAccessTargetKinds{"center"sv, "cluster"sv, "node"sv};
inline constexpr std::array kAccessScopeKinds{"all"sv, "listed"sv};

inline constexpr std::array kJobActions{"start"sv, "status"sv, "output"sv, "list"sv, "cancel"sv};
inline constexpr std::array kOutputStreams{"stdout"sv, "stderr"sv};
inline constexpr std::array kInterruptActions{"list"sv, "interrupt"sv};
inline constexpr std::array kTunnelTypes{"local"sv, "remote"sv, "dynamic"sv};

inline constexpr std::array kNodeActions{"install"sv, "inspect"sv, "configure"sv, "maintain"sv,
                                         "start"sv,   "stop"sv,    "pair"sv,      "upgrade"sv,
                                         "startup"sv, "revoke"sv,  "uninstall"sv, "discover"sv};
inline constexpr std::array kStartupPolicies{"auto"sv, "login"sv, "boot"sv, "off"sv, "status"sv};
inline constexpr std::array kNodeProtocols{"auto"sv, "quic"sv, "tcp"sv};
inline constexpr std::array kNodeRevokeScopes{"identity"sv, "inbound"sv};
inline constexpr std::array kNodeModes{"auto"sv, "managed"sv, "legacy"sv};

inline constexpr std::array kRoutePlanOperations{"create"sv,  "update"sv, "adopt"sv,    "repair"sv,
                                                 "disable"sv, "remove"sv, "rollback"sv, "set"sv};

inline constexpr std::array kClusterConfigActions{"save"sv, "delete"sv};
inline constexpr std::array kClusterSections{"clusters"sv, "policies"sv, "jobs"sv, "events"sv, "history"sv};
inline constexpr std::array kClusterTaskActions{"enqueue"sv, "cancel"sv, "resolve"sv};
inline constexpr std::array kClusterTaskKinds{"observe"sv, "probe_routes"sv};

inline constexpr std::array kProcessActions{"list"sv, "info"sv, "kill"sv};
inline constexpr std::array kProcessSignals{"TERM"sv, "KILL"sv, "HUP"sv, "INT"sv, "QUIT"sv};
inline constexpr std::array kProcessOrderings{"cpu"sv, "memory"sv};

inline constexpr std::array kTrafficActions{"usage"sv, "set"sv, "clear"sv, "samples"sv, "adjust"sv};
inline constexpr std::array kTrafficPeriods{"daily"sv, "weekly"sv, "monthly"sv};
inline constexpr std::array kTrafficAdjustmentActions{"settle"sv, "release"sv, "delta"sv};

inline constexpr std::array kCopyActions{"plan"sv, "execute"sv, "status"sv, "cancel"sv};
inline constexpr std::array kCompressionModes{"auto"sv, "never"sv, "zstd"sv};

inline constexpr std::array kSyncActions{"run"sv, "create"sv, "list"sv, "inspect"sv, "delete"sv};
inline constexpr std::array kSyncTransports{"auto"sv, "ssh"sv, "p2p"sv};
inline constexpr std::array kSyncPermissions{"preserve_target"sv, "source"sv};

}  // namespace fernquill::tools::enums
