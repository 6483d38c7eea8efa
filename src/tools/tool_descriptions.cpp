#include "tools/tool_descriptions.h"

#include <array>

namespace fernquill::tools {
namespace {

struct ToolTexts {
  std::string_view name;
  ToolGuidance guidance;
};

// Summary, inputs, result and example of every tool, in the order of the
// server's tool table. The example texts are compact JSON argument objects.
constexpr std::array<ToolTexts, kToolCount> kTools{{
    {"ssh_list_servers",
     {"Find the authoritative FernQuill server names before any remote operation. This is the starting tool "
      "when the user names a server; do not search local SSH files to select it.",
      "No arguments. Use the returned name exactly in other tools; host/IP alone is not a server argument. If "
      "the target is missing, obtain its intended connection details before ssh_server_manage add.",
      "Returns count and servers with name, platform, permission mode and configured route scope. A server with "
      "policyError has an invalid mode or pattern and refuses every operation until its configuration is "
      "corrected. Empty servers is a valid empty catalog, not a connection failure. Listing does not test SSH "
      "login.",
      R"({})"}},
    {"ssh_server_manage",
     {"Manage server entries and center host-key approvals. Catalog changes belong to the center in center mode, "
      "otherwise this computer. Use after ssh_list_servers; no MCP restart is needed.",
      "action=add needs a new server name, config.host, config.user and the intended authentication. update "
      "needs an existing server and only the changed config fields; null clears the nullable credentials and "
      "proxy_jump. remove needs server. reload needs no server. install_helper installs the file helper on one "
      "server and needs write access under that server's mode. installHelper defaults to true for add and false "
      "otherwise. host_key needs server and op (list, approve or reject); approve and reject also need the "
      "fingerprint from list, and a center administrator must verify that fingerprint independently before "
      "approving. add and update accept a top-level hostKeyFingerprint: one independently verified SHA256 "
      "fingerprint or an array of up to 8; an empty array clears the declarations and omission keeps them. "
      "proxy_command is not accepted; proxy_jump is.",
      "A saved entry does not prove that SSH login works: run a read-only ssh_execute next. An entry with an "
      "unknown mode or an invalid pattern is refused and nothing is written. A helper installation failure can "
      "coexist with a saved entry, so do not repeat add. key_path and ssh_key are file paths: a device connected "
      "to a center reads its local private key and uploads the material securely, standalone local mode reads it "
      "locally, and the direct center and MCP connectors accept no private-key file paths. Host-key operations "
      "require a center administrator: list returns the recorded keys and declarations, approve verifies one "
      "recorded key, reject removes it.",
      R"({"action":"reload"})"}},
    {"ssh_execute",
     {"Run one command on one catalog server. Start with ssh_list_servers; use ssh_execute_group for the same "
      "command on several servers.",
      "server is the returned name and cwd belongs to that server. POSIX commands run under sh -lc; Windows "
      "commands use noninteractive Windows PowerShell 5.1. Without a helper, a Windows PowerShell 5.1 login runs "
      "in the SSH-started process with its profiles loaded; cmd and PowerShell 7 logins start a separate Windows "
      "PowerShell 5.1 with -NoProfile. timeout is milliseconds: 10000 = 10 seconds; omit for 120000, maximum "
      "300000. maxOutputBytes bounds the returned part of each stream (default 65536). A readonly server refuses "
      "it; a restricted server runs only commands its allow patterns match and no deny pattern matches. Use "
      "ssh_execute_sudo when elevation is required.",
      "Read code, stdout and stderr; code=0 means the command exited successfully, not that the whole deployment "
      "is verified. pty=true uses a terminal (cols=120, rows=40 by default), merges stderr into stdout and cannot "
      "use a sandbox. timedOut=true comes with code 124. When truncated=true, stdout/stderr hold the start and "
      "end around one marker line, stdoutPath/stderrPath name the complete output saved on this MCP computer, and "
      "errorLines lists up to 20 error-looking lines with their line numbers. A timeout/disconnect may leave the "
      "outcome unknown: inspect the remote state before retrying a write.",
      R"({"server":"web-a","command":"hostname","timeout":10000})"}},
    {"ssh_upload",
     {"Copy one existing file from this MCP computer to one catalog server. Use ssh_upload_batch for several "
      "files, ssh_write for text you are composing, ssh_sync for directories.",
      "server from ssh_list_servers; localPath is an existing file on this computer, remotePath is the complete "
      "destination filename on that server. Prefer absolute paths; do not swap the two endpoints.",
      "Transfers through this computer's configured route and replaces the destination file. Check the result "
      "and destination/hash as required. After timeout, inspect before retrying; the transfer may have finished.",
      R"({"server":"web-a","localPath":"/home/me/app.conf","remotePath":"/srv/app/app.conf"})"}},
    {"ssh_upload_batch",
     {"Copy 1–256 existing local files to one catalog server in one call. Use ssh_sync for a directory or "
      "multiple destination devices.",
      "server from ssh_list_servers. Each item of files has localPath, an existing file on this computer, and "
      "remotePath, the complete destination filename on that server; destinations must be unique. concurrency "
      "defaults to 4, range 1 to 8.",
      "Returns ordered per-file results. Each file is replaced atomically, but the batch has no rollback: check "
      "every item, and retry only the failed items after checking their destination state.",
      R"({"server":"web-a","files":[{"localPath":"/home/me/a.txt","remotePath":"/srv/app/a.txt"},{"localPath":"/home/me/b.txt","remotePath":"/srv/app/b.txt"}]})"}},
    {"ssh_download",
     {"Copy one remote file to this MCP computer. Use ssh_read to inspect text without saving a local copy; use "
      "ssh_sync for directories.",
      "server from ssh_list_servers; remotePath is the existing source file on that server; localPath is the "
      "complete destination filename on this computer. A Windows localPath may be written with forward slashes, "
      "as in C:/Users/me/Downloads/file.zip.",
      "Replaces the local destination through the configured direct or bastion route. Verify the saved file or "
      "its hash as needed. A timeout seen by the caller does not by itself prove that no local file was "
      "committed.",
      R"({"server":"web-a","remotePath":"/srv/app/report.txt","localPath":"/home/me/Downloads/report.txt"})"}},
    {"ssh_sync",
     {"Distribute a directory from one source to 1–7 targets, or reconcile a saved bidirectional sync set. "
      "Use upload/download for single files.",
      "Distribution takes source and targets; each endpoint is an object with id, server (a name from "
      "ssh_list_servers, or @local) and an absolute root on that device. A string source is no longer accepted. "
      "Begin runs with options.dryRun=true. Bidirectional use: action=create with name and participants, then "
      "action=run with the returned syncSet; inspect and list only read. The timeout lives inside options, in "
      "milliseconds, default 300000.",
      "Reports per-endpoint changes, conflicts and failures. delete and propagateDeletes default to false; "
      "conflicts keep copies; streaming from remote to remote through this controller requires allowRelay=true. "
      "Progress counts committed files and their confirmed payload bytes, so one large file advances only after "
      "its commit; verified partial chunks may resume, and partial progress does not mean that the file is "
      "committed.",
      R"({"source":{"id":"src","server":"@local","root":"/home/me/site"},"targets":[{"id":"dst","server":"web-a","root":"/srv/site"}],"options":{"dryRun":true}})"}},
    {"ssh_traffic",
     {"Inspect server payload usage and path throughput, or manage quota policy and accounting adjustments.",
      "usage and samples optionally take servers. set requires server and limitBytes, with a period of UTC days, "
      "weeks or months (daily, weekly, monthly) and, for monthly, a resetDay from 1 to 28. clear requires server. "
      "adjust takes an adjustment with action, reason and either a reservation or a scope.",
      "Read actions show only servers visible to the caller. Center policy changes and adjustments require Ops. "
      "Clearing a policy keeps the measured usage. Unresolved transfers keep their reserved allowance.",
      R"({"action":"usage","servers":["web-a"]})"}},
    {"ssh_copy",
     {"Plan and copy a file or directory between named endpoints, choosing a direct node path, an explicit relay "
      "or controller streaming. Remote endpoints need a registered node installation; native paths also require "
      "running, paired nodes.",
      "plan and execute take source and target objects of server and path, where server @local is this "
      "companion. via selects a relay; routeExclude excludes path kinds or nodes; maxRate limits the whole path. "
      "overwrite defaults to false. expectedSha256 is a precondition on the target and requires overwrite=true. "
      "execute also accepts a planId from plan.",
      "plan returns candidates and a planId valid for 10 minutes; execute returns a copyId that status and cancel "
      "use. Progress counts committed files and confirmed payload bytes. Each owner keeps its latest 64 finished "
      "jobs and older IDs answer not_found. A companion restart loses the registry, while verified staging can "
      "resume. Every attempt reserves the source's full length before settling the actual payload bytes.",
      R"({"action":"plan","source":{"server":"web-a","path":"/srv/app.tar"},"target":{"server":"web-b","path":"/srv/app.tar"}})"}},
    {"ssh_job",
     {"Start a detached remote command or inspect its retained state and output. Start uses the command policy, "
      "confirmation and sandbox checks.",
      "action and server are required. start takes command, optional cwd/sandbox/writablePaths/maxRuntimeMs/"
      "logLimitBytes. status/output/cancel require jobId. output supports stream, offset and maxBytes. list reads "
      "the job directory.",
      "A job requires the 7.0 helper. If its start receipt is lost, query the returned jobId; do not resend "
      "start. Cancelling the MCP start call after JobStarted does not stop the detached command. lost means its "
      "outcome is unknown and needs manual investigation.",
      R"({"action":"start","server":"web-a","command":"./build.sh","cwd":"/srv/app","maxRuntimeMs":3600000})"}},
    {"ssh_route_inspect",
     {"Inspect configured SSH routes, native devices, owned resources and observations before changing a route "
      "or repairing connectivity.",
      "server is optional. probe=true makes fresh SSH and read-only resource checks; omitting it gives a "
      "snapshot. resourceIds narrows the probes. planId instead reads the receipt of an earlier apply without "
      "probing.",
      "Desired configuration is reported apart from timestamped observations; cached or stale data is not live "
      "proof. With probe=true, recorded says for each probed resource whether its observation was saved, with a "
      "code and a message when it was not; an unsaved observation is still returned and does not fail the call. "
      "Device and resource IDs and current revisions from here feed ssh_route_plan. After an interrupted apply, "
      "query its planId here before any retry.",
      R"({"server":"web-a","probe":true})"}},
    {"ssh_route_plan",
     {"Prepare a five-minute route/resource change plan. This saves a plan but does not apply live route or "
      "service changes. Inspect the existing route first.",
      "operation and server are required. via is the entire ordered SSH hop list; an empty list means direct and "
      "is never an implicit fallback. Native ingress also needs the inspected sourceDevice and receiving device "
      "UUIDs. resources replace exact owned definitions; resourceIds references dependencies. rollback needs "
      "rollbackPlanId.",
      "Review the returned changes, then pass the exact planId and expectedRevision to ssh_route_apply. Shared "
      "dependencies and management paths that would cut themselves off are protected. Plans last five minutes; "
      "an expired or stale plan requires fresh inspection and a new plan.",
      R"({"operation":"create","server":"web-a","via":["bastion"]})"}},
    {"ssh_route_apply",
     {"Apply a reviewed ssh_route_plan and verify target SSH authentication before committing the authority "
      "revision.",
      "The exact planId and expectedRevision returned together by ssh_route_plan. Never guess a revision or "
      "rebuild a plan from an error message. Existing SSH permissions and mandatory hops stay in force.",
      "Returns verified, rolled_back or recovery_required with step evidence. Repeating a verified plan returns "
      "its receipt. A failure can leave partial runtime effects, so inspect the planId before any repair; active "
      "commands are never replayed.",
      R"({"planId":"plan_id_from_route_plan","expectedRevision":3})"}},
    {"ssh_node_manage",
     {"Manage a FernQuill native node or the local companion lifecycle. Start with inspect/discover; remote "
      "control follows the catalog's independent SSH management route.",
      "server is a catalog name or @local; action is required. install accepts nodeMode=auto|managed|legacy. "
      "auto selects managed on an enrolled device's remote Windows node and requires an effective administrator "
      "token plus SCM install access before mutation. Managed installation initializes, registers, starts, binds "
      "to the device's verified center and confirms zero-permission activation; legacy installation keeps its "
      "stopped behavior. Existing identities are never converted. configure needs update.expectedRevision and "
      "complete replacements for supplied arrays; managed connectivity accepts public references and update.stun "
      "intentions, never private STUN keys. queueIfStopped=true explicitly queues a pending unopened Grant "
      "without starting the node. maintain performs one managed relay exchange. pair needs peer, optional "
      "coordinator/protocol/forwards and explicit public stun intentions; new STUN material requires both managed "
      "endpoints in one batch. revoke needs an inspected peer grant name; scope=identity removes its identity, "
      "outbound links, reverse connections, forwards and probes, while inbound clears its "
      "connect/listen/files/introduce permissions. @local startup and upgrade retain the companion behavior.",
      "Compare saved and loaded revisions and per-node receipts; pair/configure never implicitly starts services. "
      "Managed inspect shows configured binds under node and actual listener addresses under "
      "state.runtimeListeners when available. A revoke reports the saved configuration and the loaded runtime as "
      "separate fields, and the peer is revoked only when the loaded-runtime field is true. Check "
      "connectivity.links for actual QUIC/TCP/NAT success. Remote upgrade preserves identity and started/stopped "
      "state. Stop/revoke can close affected streams; uninstall requires retired dependencies. Queued update is "
      "not installed: inspect ssh_connection_status.",
      R"({"server":"@local","action":"inspect"})"}},
    {"ssh_cluster_manage",
     {"Save, disable or retire a hierarchy of native device clusters for background collection. This is "
      "separate from ssh_group_manage command groups.",
      "Inspect registered devices and existing clusters first. action=save needs spec and expectedRevision (0 "
      "creates a new ID); spec.members uses device UUIDs; executors must be reachable companion devices, not "
      "node-only devices. To retire a cluster, save it with enabled=false, wait for probe retirement, then delete "
      "it with id and the current revision.",
      "Saving does not prove that jobs ran: inspect the cluster's appliedRevision, member timestamps and executor "
      "heartbeats. Enabled jobs can keep companions alive; persistence across OS boot still needs a startup "
      "policy. Deletion refuses a cluster that has children or policy references.",
      R"({"action":"save","expectedRevision":0,"spec":{"id":"lab","members":[],"executors":["11111111-1111-4111-8111-111111111111"],"enabled":false}})"}},
    {"ssh_cluster_policy",
     {"Configure source-device route measurements and optional automatic switching/repair among preauthorized "
      "paths. Inspect devices/clusters and apply a matching device-scoped route first.",
      "save requires spec and expectedRevision (0 for a new ID). spec names sourceDevice, sourceCluster, "
      "targetCluster and 2 to 8 candidates. autoSwitch and autoRepair default to false; enabling them grants "
      "ongoing changes within those paths and budgets. delete uses id and the current revision after disabling "
      "the policy.",
      "Read fresh source-side measurements, proposals and job receipts with ssh_cluster_inspect; a saved policy "
      "alone is not running acceptance. Stale data is excluded, and an external route edit pauses the policy. "
      "The policy grants no new permissions and runs no arbitrary shell jobs, hidden fallback or command replay.",
      R"({"action":"delete","id":"policy-from-inspect","expectedRevision":3})"}},
    {"ssh_cluster_inspect",
     {"Read native cluster/policy state, member observations, executor heartbeats, jobs and events. This is a "
      "snapshot; it does not trigger a probe.",
      "section defaults to clusters; the others are policies, jobs, events and history. id optionally filters "
      "that section. limit defaults to 30, maximum 256. IDs and revisions from the response are the inputs of "
      "cluster save and task operations.",
      "Unknown or stale differs from failed. Native round-trip time and fresh SSH-authentication duration are "
      "separate values, both in microseconds; timestamps and intervals are in milliseconds. The probe failure "
      "rate is not measured physical packet loss.",
      R"({"section":"jobs","limit":20})"}},
    {"ssh_cluster_task",
     {"Queue one collection or route-probe job, cancel pending work, or reconcile an unknown write against its "
      "receipt. It is not a generic remote shell scheduler.",
      "enqueue needs kind=observe with a cluster id, or kind=probe_routes with a policy id, and its current "
      "expectedRevision. cancel and resolve need a jobId from enqueue or inspect. cancel affects pending jobs "
      "only; resolve never reapplies a plan.",
      "A jobId means queued, not executed: follow the job with ssh_cluster_inspect section=jobs until it is "
      "finished, failed or unknown, and inspect its evidence. Never blindly retry running writes.",
      R"({"action":"enqueue","kind":"observe","id":"cluster-from-inspect","expectedRevision":3})"}},
    {"ssh_read",
     {"Read a page of a remote text file with line numbers. Use ssh_download for binary files or a full local "
      "copy, ssh_search_file to find lines by pattern, ssh_list_dir to locate files.",
      "server from ssh_list_servers, remotePath on that server. offset is a 1-based starting line; limit is a "
      "line count. Neither is a byte offset.",
      "Returns line-numbered text and a structured object whose content field contains the identical page, "
      "including any truncation notice, alongside file metadata and SHA-256 when available. The helper hashes "
      "files up to 64 MiB; SFTP partial reads report sha256Skipped. Use the hash as expectedSha256 for a "
      "conditional write/edit, and omit displayed line-number prefixes from edit text.",
      R"({"server":"web-a","remotePath":"/srv/app/app.conf","offset":1,"limit":80})"}},
    {"ssh_list_dir",
     {"List one remote directory, or describe a single remote path (type, size, permissions, owner, modification "
      "time). It needs only read access, so on a readonly server it is the way to browse without shell commands. "
      "Not recursive; call it again for a subdirectory. Use ssh_read for file content.",
      "server from ssh_list_servers, and remotePath: a directory to list or any path to describe. limit caps the "
      "returned entries: default 200, range 1 to 10000; a value outside the range is refused.",
      "JSON. A directory, or a symbolic link to one, gives kind=directory with entries sorted by name and count = "
      "the number returned. Each entry is one text row whose fields are named by columns: kind (file, directory, "
      "link or other), mode as octal permission bits such as 0644, uid:gid, size in bytes, modified in UTC, then "
      "the name, which is the rest of the row and may contain spaces. A link entry is not followed. "
      "truncated=true means that more entries exist, and which ones were returned is not defined. lossyNames "
      "counts names that are not UTF-8 and are shown with replacement characters. Any other path gives kind, "
      "size, mode, modified, uid and gid of the path itself and no entries; a symbolic link adds targetKind "
      "(file, other, or missing for a broken link) and linkTarget when the server reports it. A path that does "
      "not exist is an error.",
      R"({"server":"web-a","remotePath":"/srv/app","limit":200})"}},
    {"ssh_search_file",
     {"Find the lines of one remote text file that match a pattern, with their line numbers. It searches a single "
      "file and never recurses into a directory; find files with ssh_list_dir and page around a hit with "
      "ssh_read. It needs only read access, so it works on readonly servers.",
      "server from ssh_list_servers, and remotePath of one regular file. pattern is literal text unless "
      "regex=true; then it is a regular expression in the syntax of the file search's regular-expression "
      "facility, without look-around and back-references, matched against each line separately. ignoreCase "
      "defaults to false. maxMatches caps the returned lines: default 200, range 1 to 10000; a value outside the "
      "range is refused.",
      "JSON: matches in file order, each with line (1-based, usable as the ssh_read offset) and text; count is "
      "the number returned. truncated=true means that maxMatches or the 256 KiB bound on returned text stopped "
      "the search while more matches remained. clipped=true on a match means that its text is only the beginning "
      "of a longer line. binary=true means that the file is binary and was not searched. count=0 with "
      "truncated=false means that no line matched, which is not an error.",
      R"({"server":"web-a","remotePath":"/srv/app/app.log","pattern":"ERROR","ignoreCase":true,"maxMatches":50})"}},
    {"ssh_edit",
     {"Replace exact text inside an existing remote file. Read the relevant text with ssh_read first. Use "
      "ssh_write only when replacing the entire file is intended.",
      "server, remotePath, oldString and newString. Strings are literal, not regex. replaceAll defaults false; "
      "multiple matches otherwise fail. Optional expectedSha256 binds both the original input and the target "
      "before replacement; absent is not accepted. Omit displayed line numbers from oldString.",
      "Returns a bounded change summary. A successful edit is a saved file, not a service reload; validate the "
      "config and reload only within the user's scope. On a mismatch, read again and revise the edit.",
      R"({"server":"web-a","remotePath":"/srv/app/app.conf","oldString":"workers = 2","newString":"workers = 4"})"}},
    {"ssh_write",
     {"Create or replace a whole remote text file from supplied content. Use ssh_edit for a small change or "
      "ssh_upload for an existing local file.",
      "server from ssh_list_servers, remotePath (the complete remote filename) and content (the full replacement "
      "text). createDirs controls whether missing parent directories are created. The optional expectedSha256 "
      "requires the existing target's hash, or absent to create the file without overwriting one.",
      "Existing content is replaced, not appended. Writing a configuration file does not reload it.",
      R"({"server":"web-a","remotePath":"/srv/app/note.txt","content":"hello\n","createDirs":true})"}},
    {"ssh_session_start",
     {"Create a client-owned command context for repeated commands with one server and fixed cwd. This is not an "
      "interactive terminal or a persistent shell.",
      "server from ssh_list_servers; optional remote cwd and display name. Only a server in unrestricted mode "
      "accepts a context, because what is sent to it is not checked against command patterns.",
      "Keep the returned session_id for ssh_session_send and ssh_session_close. Shell variables, cd and "
      "background processes do not persist between sends. An open context defers automatic updates until it is "
      "closed.",
      R"({"server":"web-a","cwd":"/srv/app"})"}},
    {"ssh_session_send",
     {"Run a command using a context returned by ssh_session_start.",
      "sessionId is the exact returned session_id, and command is required. timeout is milliseconds, default "
      "120000, maximum 300000. The context supplies the server and the fixed cwd; the server must still be in "
      "unrestricted mode.",
      "Code, stdout and stderr as for ssh_execute. If the connection dies during a write, inspect its effect "
      "before a retry.",
      R"({"sessionId":"session_id_from_start","command":"pwd","timeout":10000})"}},
    {"ssh_session_list",
     {"List command contexts owned by this MCP client. Use this to recover a returned session ID or identify "
      "contexts delaying an update.",
      "No arguments lists this client's contexts; server optionally filters them by server name.",
      "Sessions with their IDs, server, fixed cwd and last command. Other clients' contexts are not included.",
      R"({})"}},
    {"ssh_session_close",
     {"Release one command context owned by this MCP client when its work is finished.",
      "sessionId from start or list; the special value all closes all of this client's contexts.",
      "success reports whether the context existed. Closing releases the update blocking but neither undoes "
      "earlier commands nor ends remote processes.",
      R"({"sessionId":"session_id_from_start"})"}},
    {"ssh_health_check",
     {"Take one CPU, memory and filesystem health snapshot on a POSIX catalog server. Use ssh_service_status for "
      "a specific service.",
      "server from ssh_list_servers; mountPoint defaults to /. The server's usual POSIX monitoring commands are "
      "required; for Windows, use ssh_execute with native PowerShell commands.",
      "Metrics, a timestamp and healthy, warning and critical thresholds. No monitor is installed.",
      R"({"server":"web-a","mountPoint":"/"})"}},
    {"ssh_service_status",
     {"Inspect systemd/service status on a POSIX catalog server without starting or restarting it. For Windows "
      "use ssh_execute with Get-Service.",
      "server plus either service or a nonempty services list; when both are given, services wins. Names are OS "
      "service names: letters, digits and @ _ . : -, not starting with -.",
      "Each service's output: active, enabled and MainPID when systemd is present. Success of the wrapper only "
      "means that the inspection ran; inactive or failed output is not a healthy service.",
      R"({"server":"web-a","service":"nginx"})"}},
    {"ssh_process_manager",
     {"List, inspect or signal processes on a POSIX catalog server. Inspect the PID and command before an "
      "authorized kill action.",
      "action defaults to list. list uses limit (default 20, cap 200), sortBy cpu or memory and an optional "
      "literal filter applied to that bounded list. info and kill require pid; the kill signal defaults to TERM. "
      "list and info work in every mode; kill is refused on a readonly server, and on a restricted server it "
      "needs an allow pattern matching the line kill -SIGNAL PID, with SIGNAL and PID replaced by the values.",
      "Code, stdout and stderr. A signal does not prove that the process stopped: verify the exact PID and its "
      "state afterwards. On Windows use ssh_execute with native commands.",
      R"({"server":"web-a","action":"list","limit":10})"}},
    {"ssh_monitor",
     {"Take one CPU, memory and disk metrics snapshot on a POSIX catalog server. This call does not stream, "
      "schedule or keep monitoring.",
      "server from ssh_list_servers; optional mountPoint, default /. interval, duration and type sent by older "
      "clients do not control sampling.",
      "CPU, memory and disk measurements taken by this one call. Continuous observation belongs to the cluster "
      "and node probe configuration.",
      R"({"server":"web-a"})"}},
    {"ssh_tail",
     {"Read the latest lines of a remote log file, optionally following new lines for a bounded time. Use "
      "ssh_read for line-numbered paging.",
      "server from ssh_list_servers, and file. lines defaults to 10, range 1 to 10000. grep and until are regular "
      "expressions in the syntax of the file search's regular-expression facility, without look-around and "
      "back-references, applied to each line separately. follow needs the 7.0 helper; durationMs defaults to "
      "30000 (maximum 300000) and maxBytes to 8388608. A readonly server may use a helper that is already "
      "installed.",
      "Bounded log output and follow completion information; progress reports appended lines. Without a helper, "
      "snapshot mode uses POSIX tail or Windows Get-Content, and follow answers follow_requires_helper.",
      R"({"server":"web-a","file":"/var/log/app.log","lines":50})"}},
    {"ssh_deploy",
     {"Run a deployment command, or install an explicit list of local files on a POSIX catalog server. Use "
      "upload_batch when no deployment ownership/permissions/restart is needed.",
      "Only a server in unrestricted mode accepts either mode. Command mode: command with an optional remote cwd "
      "and timeout in milliseconds. File mode: files as a list of objects with local (on this computer) and "
      "remote (on the server), plus options; file mode ignores command. backup defaults to true. owner, "
      "permissions and restart may require passwordless sudo; with restart, sha256sum verifies each installed "
      "file before the service is restarted once.",
      "The command's code, or per-file results. Files are applied in sequence with no automatic rollback, so "
      "earlier files may already be installed after a failure.",
      R"({"server":"web-a","command":"systemctl is-active app","timeout":10000})"}},
    {"ssh_execute_sudo",
     {"Run one authorized command with sudo on a POSIX catalog server. Use ssh_execute when elevation is "
      "unnecessary.",
      "server from ssh_list_servers and command; cwd is remote. Only a server in unrestricted mode accepts it. "
      "The configured sudo credential or passwordless sudo is used; password is an optional override, and the "
      "user is never asked to paste one into chat. timeout is milliseconds, default 120000, maximum 300000. "
      "maxOutputBytes works as in ssh_execute.",
      "As for ssh_execute, including truncated output. pty=true allocates a terminal (120 columns and 40 rows by "
      "default), disables echo and merges stderr into stdout; a terminal and a sandbox cannot be combined. A "
      "failed elevation or a timeout does not authorise changing the sudo policy or replaying a write.",
      R"({"server":"web-a","command":"systemctl is-active nginx","timeout":10000})"}},
    {"ssh_connection_status",
     {"Inspect the actual companion version, update state, SSH pools, sessions and tunnels. Use this first for "
      "runtime/update diagnosis; use ssh_route_inspect for path and resource diagnosis.",
      "action defaults to status; an optional server filters the pool actions. reconnect and disconnect affect "
      "shared connections used by local clients; cleanup removes idle and dead entries.",
      "Read companionVersion and the update receipts apart from the saved configuration. deferred means waiting "
      "for real work to become idle, not a failed update. An update check is queued with ssh_node_manage on "
      "@local with action=upgrade, never by killing clients.",
      R"({"action":"status"})"}},
    {"ssh_tunnel_create",
     {"Open a temporary SSH TCP tunnel owned by this MCP client. Use native node/routes for persistent managed "
      "forwarding.",
      "server from ssh_list_servers, type and localPort. local: a listener on this computer leads to "
      "remoteHost:remotePort as reached by the server. remote: a listener on the server leads to "
      "localHost:localPort as reached by this computer. dynamic: a SOCKS listener on this computer. Every "
      "listener binds loopback by default; a non-loopback listener host is refused unless "
      "allowNonLoopbackBind=true. Port 0 allocates the listening side. A readonly or restricted server refuses "
      "tunnels.",
      "Returns the id; listen is the address actually listening and listen_side says whether that is this "
      "computer or the server. A listener alone does not prove that the destination is reachable. Close the "
      "tunnel with ssh_tunnel_close.",
      R"({"server":"web-a","type":"local","localHost":"127.0.0.1","localPort":0,"remoteHost":"127.0.0.1","remotePort":8080})"}},
    {"ssh_tunnel_list",
     {"List temporary SSH tunnels owned by this MCP client; this does not list native persistent forwards or "
      "other clients' tunnels.",
      "No arguments, or an optional server filter.",
      "id, server, type, local address, remote_port, state and detail. state active is listening; disconnected "
      "resumes when its SSH connection is next established; closing is still finishing cleanup; broken reports a "
      "failure.",
      R"({})"}},
    {"ssh_tunnel_close",
     {"Close temporary SSH tunnels owned by this MCP client. Closing a tunnel disconnects traffic using it.",
      "id from create or list is preferred; tunnelId is an alias. Supplying server instead closes this client's "
      "tunnels for that server.",
      "Waits up to five seconds for the selected listeners and active flows to stop and counts only clean "
      "completion as closed. Errors carry the completed count and separate pending and failed ids with reasons. "
      "Pending tunnels stay closing; retry the same close to wait again. Ended failures are removed and reported "
      "once as failed. Persistent native routes and peer grants are unchanged.",
      R"({"id":"tunnel_id_from_create"})"}},
    {"ssh_execute_group",
     {"Run the same command on an explicit set of catalog servers in one call. Prefer this over separate "
      "ssh_execute calls for independent targets.",
      "servers from ssh_list_servers, or one existing group. Targets keep their input order and duplicates are "
      "removed. strategy parallel runs up to concurrency targets at once (1 to 32; the group's default, otherwise "
      "8); sequential runs one at a time; rolling adds delay in milliseconds between targets. canary uses the "
      "group default, otherwise false: the first target must exit cleanly with code 0 before the others start. "
      "stopOnError stops new dispatch after a failure while running commands continue.",
      "One entry per server: result holds that server's ssh_execute result and error says why it did not run. "
      "canaryAborted=true means that the first target failed and all remaining targets report notStarted. The "
      "result includes canary and concurrency. Successful targets stay changed when another fails.",
      R"({"servers":["web-a","web-b"],"command":"hostname","strategy":"parallel","timeout":10000})"}},
    {"ssh_interrupt",
     {"List the commands this FernQuill instance is still running, or stop one. Use it for a command that hangs, "
      "that was started with timeout=0, or that is no longer wanted.",
      "action=list takes nothing else. action=interrupt takes execId, from list or from a command result. Both "
      "cover commands this MCP client started; allClients=true extends them to commands of other MCP clients "
      "attached to the same FernQuill instance, whose work that stops. An instance with another profile is a "
      "different one and is not reached.",
      "list returns executions with execId, server, tool and startedAt. interrupt returns state=requested as soon "
      "as the stop is asked for; how far it got is in the termination object of the command's own result, or of "
      "a later interrupt with the same execId, which returns state=ended with code and termination. "
      "state=not_active means no such command runs here and no result is kept: only the last 64 results are "
      "kept, each for at most 10 minutes, and a restart forgets them. Read termination.mechanism, scope and "
      "confirmed before assuming descendants are gone; a request, an exit code or a disconnected channel alone "
      "does not confirm cleanup.",
      R"({"action":"interrupt","execId":"x1f3a-7"})"}},
    {"ssh_group_manage",
     {"Maintain named server groups for ssh_execute_group in the authoritative catalog. Groups are separate from "
      "native device clusters.",
      "list and get read all groups. set and add replace the named group with servers from ssh_list_servers and "
      "the optional strategy, delay (milliseconds), stopOnError, canary, concurrency and description. concurrency "
      "is an integer from 1 to 32, the parallel default being 8. canary defaults to false and requires the first "
      "member to exit 0 without timeout or execution error before the others start. Execution keeps member order "
      "and removes duplicates. update changes only the supplied fields; add-servers and remove-servers change "
      "only the named membership; remove and delete need name and remove that group only.",
      "The saved group map, without contacting members. ssh_execute_group inherits the saved defaults unless its "
      "call overrides them.",
      R"({"action":"list"})"}},
    {"ssh_history",
     {"Read recent command history recorded on this MCP computer. Use it to locate prior commands, not to prove "
      "current remote state.",
      "Optional server and search filters (search matches the recorded command text), a success boolean and "
      "limit (default 20, maximum 1000). Remote shell history is not fetched.",
      "Entries with the recorded command, time stamp and outcome, oldest first. Standard input such as a sudo "
      "password is never recorded. The file is rotated once at 4 MiB, so older entries age out.",
      R"({"limit":10})"}},
    {"ssh_access_manage",
     {"Manage who may use the center: its subjects, their roles and scopes, enrollment codes, device bindings and "
      "the audit chain. The center decides every request and gives the reason for a refusal. Works only where "
      "FernQuill is connected to a center.",
      "action is required. whoami and list take nothing else. issue_code needs role and scope, with optional "
      "kind, label and ttlMinutes. set_role needs subject and role; set_scope needs subject and scope; freeze, "
      "unfreeze and revoke need subject; legacy_key needs enabled; bind_device needs device and subject; "
      "unbind_device needs device; audit takes optional limit, before, subject and kind; candidates needs subject "
      "and Admin, with optional limit (default 100, maximum 500) and cursor from nextCursor; maintenance_get "
      "needs a target of kind center, cluster or node with an optional id; maintenance_set also needs "
      "expectedRevision and complete overrides, with an optional center-only mode. Scoped maintenance writes "
      "require Ops or Admin; center defaults, the mode and any effective lease extension require Admin; the other "
      "administration actions require Admin.",
      "action and result, the center's answer: the caller's own record for whoami, every subject for list, audit "
      "rows newest first, separate local SSH connection closure reports and unverified certificate or static "
      "credential exposure for candidates, and what was changed for the rest; closure reports describe only local "
      "connection handles. A static credential's rotation counts as managed only when its delivery sent nothing "
      "but a private key, the key is provably still the stored one and its line is one that FernQuill installed "
      "and records, so that one ssh_credential_manage rotate replaces it; everything else is manual, including a "
      "key replaced since it went out, whose line may still log in until it is removed by hand. issue_code "
      "creates a new subject on every call and returns its enrollment code once, in result.code: short-lived, "
      "single-use, bound to the given role and scope, and audited; hand it only to whoever enrolls that device. "
      "A null result.code means that the answer carrying the code was lost; issue another. Do not repeat a "
      "refused request unchanged.",
      R"({"action":"whoami"})"}},
    {"ssh_credential_manage",
     {"Move catalog servers from static SSH credentials to per-server SSH certificates signed by the center, "
      "register low-privilege accounts, and rotate static keys and CAs. Admin only; needs a center. plan and "
      "verify read the server's authorized-keys file. verify records confirmed changes at the center. Other "
      "remote actions can write the server's authorized-keys files regardless of its FernQuill mode. "
      "manualMaintenance keeps those file changes manual. Each action on each server runs over one SSH session of "
      "its own, closed when the action ends: at ca and ca-only it logs in as the catalog's login account with a "
      "short certificate the center issues for that action alone, at static with the server's own credentials. "
      "Certificate lifetime and revocation delivery bound only new logins: no tier change, rotation, revocation "
      "or expiry ends an SSH session already established. sshd enforces only PTY, port forwarding and the jump "
      "forced command; readonly and restricted modes on the same account remain FernQuill policy.",
      "action is required. Every action but policy takes exactly one of server, servers or group (a center "
      "group, or all) and handles the servers one at a time. plan and apply take targetTier ca or ca-only; when "
      "it is omitted the server's policy tier is used, and plan falls back to ca. ca-only needs a registered "
      "break-glass key or a waiver, and every entry for the same account at ca-only already or in the same call. "
      "Where the FernQuill file agent is missing on the server, apply installs it over that session; on a "
      "manualMaintenance server, or when that install fails, apply creates the CA keys and returns the lines to "
      "install by hand, which verify then proves and records; plan, verify and a manualMaintenance server read "
      "the file by command and install nothing. On a jump server apply also installs the line of each edge it "
      "lacks, replaces the line of an edge whose next hop's address changed, and removes its own lines for next "
      "hops it no longer serves. breakGlass needs publicKey or waive=true. settings needs at least one of "
      "manualMaintenance, sudoDelivery or targetCertValiditySeconds, the last an integer from 300 to 900 seconds "
      "for new target certificates. policy needs scope, name for a group, and targetTier; servers added later "
      "with ssh_server_manage move to it. accounts needs mode, account and attestation on a server at ca or "
      "ca-only: the account's own authorized-keys file gets the CA line without options, and a certificate login "
      "as the account proves it; the attestation is the administrator's statement of how the server bounds the "
      "account, since the program's checks (exists, not uid 0, not in Administrators, wheel, sudo or admin, sudo "
      "rules where readable) do not prove its privileges. rotate takes an optional confirmRemoveUnmanaged; it "
      "applies at static and ca and does nothing at ca-only; passwords are only listed. rotateCa needs role, and "
      "nextHop for jump, and runs in two phases: new lines installed and proven on every account, one commit "
      "that retires the old generation, then the old lines removed.",
      "results has one entry per server with success and error. apply reports tierBefore, tierAfter, the lines "
      "added or removed with their file receipt, and edges (one per changed next hop of a jump server, each with "
      "its own success and replacedLines, or incompatible with the reason, plus one staleLines entry for lines of "
      "next hops no longer served). A failed server keeps its tier and loses the lines that this call added; if "
      "the center's answer to a record step was lost, the line stays and the error says so: run plan before a "
      "retry. plan lists add, remove (static keys for ca-only, and the edge lines that apply replaces or "
      "removes), incompatible, blocked (why apply would stop) and warnings. verify reports confirmed retirements "
      "in retiredStaticKeys, and old fingerprints still in the file, with matchingLines, in pendingStaticKeys. "
      "Unmanaged keys and password login are named, never removed. A receipt with helper=false was read by "
      "command. accounts reports privilegesProven=false. rotate reports the old and new key fingerprints, never "
      "the key, and an old line that FernQuill did not install stays unless confirmRemoveUnmanaged. rotateCa "
      "reports each account's proof; once the new generation is committed, an old line that could not be removed "
      "is only a warning, since its CA signs nothing any more. settings reports the values recorded.",
      R"({"action":"plan","server":"web-a","targetTier":"ca"})"}},
}};

constexpr std::array<std::string_view, kToolCount> make_names() {
  std::array<std::string_view, kToolCount> names{};
  for (std::size_t i = 0; i < kToolCount; ++i) names[i] = kTools[i].name;
  return names;
}

constexpr std::array<std::string_view, kToolCount> kNames = make_names();

}  // namespace

std::span<const std::string_view> tool_names() noexcept { return kNames; }

std::optional<ToolGuidance> tool_guidance(std::string_view name) noexcept {
  for (const ToolTexts& tool : kTools) {
    if (tool.name.size() == name.size() && tool.name == name) return tool.guidance;
  }
  return std::nullopt;
}

std::string compose_tool_description(const ToolGuidance& guidance) {
  std::string text;
  text.reserve(guidance.summary.size() + guidance.inputs.size() + guidance.result.size() +
               guidance.example.size() + 32);
  text.append(guidance.summary);
  text.append("\nInputs: ");
  text.append(guidance.inputs);
  text.append("\nResult: ");
  text.append(guidance.result);
  text.append("\n\nExample: ");
  text.append(guidance.example);
  return text;
}

}  // namespace fernquill::tools
