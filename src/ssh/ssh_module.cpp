// Anchors the library while its parts are being built.
namespace fernquill::ssh {
int ssh_module_anchor() { return 0; }
}  // namespace fernquill::ssh
