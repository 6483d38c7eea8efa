#include "ssh/connection/authenticate.h"

#include <filesystem>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "base/error.h"
#include "base/secret.h"
#include "path/home.h"
#include "path/owned_file.h"
#include "ssh/connection/agent_identities.h"
#include "ssh/connection/private_key_text.h"
#include "ssh/runtime/connection_utils.h"
#include "ssh/session/libssh_handles.h"

namespace fernquill::ssh {
namespace {

using base::Error;

constexpr std::size_t kKeyFileLimit = 1024 * 1024;
constexpr const char* kInteractiveOnly =
    "interactive_auth_unavailable: FernQuill 7.0 does not support keyboard-interactive authentication; use key or "
    "certificate authentication";

enum class Outcome { accepted, refused };

class Authenticator {
 public:
  Authenticator(NativeSession& session, const config::ServerConfig& record, const AuthenticationContext& context)
      : session_(session), record_(record), context_(context), user_(login_user(record, context.environment)) {}

  asio::awaitable<void> run() {
    if (record_.private_key) {
      attempted_.push_back("in-memory publickey");
      if (co_await try_key_text(*record_.private_key, nullptr) == Outcome::accepted) co_return;
    }
    for (const auto& candidate : key_file_candidates()) {
      if (co_await try_key_file(candidate) == Outcome::accepted) co_return;
    }
    if (record_.password) {
      attempted_.push_back("password");
      const std::string user = user_;
      const std::function<int()> login = [this, &user] {
        return ssh_userauth_password(session_.handle(), user.c_str(), record_.password->c_str());
      };
      const int rc = co_await session_.retry(login, SSH_AUTH_AGAIN);
      if (co_await judge(rc) == Outcome::accepted) co_return;
    }
    if (first_error_) throw std::move(*first_error_);
    if (context_.authoritative_credentials) {
      throw Error("SSH authentication rejected the authoritative credentials for " + record_.name);
    }
    if (context_.center_role) {
      throw Error("SSH authentication for " + record_.name +
                  " needs a key or password stored in the catalog; the center does not use the keys or agent of the "
                  "account it runs under");
    }
    if (co_await try_agent() == Outcome::accepted) co_return;
    std::string methods;
    for (const auto& label : attempted_) {
      if (!methods.empty()) methods += ", ";
      methods += label;
    }
    throw Error("SSH authentication failed for " + record_.name + " as " + user_ + "; methods attempted: " + methods);
  }

 private:
  struct Candidate {
    std::filesystem::path path;
    bool configured = false;
  };

  std::vector<Candidate> key_file_candidates() const {
    if (context_.authoritative_credentials) return {};
    if (record_.key_path) return {Candidate{expand_home(*record_.key_path), true}};
    if (context_.center_role) return {};
    std::vector<Candidate> found;
    for (const char* name : {".ssh/id_ed25519", ".ssh/id_ecdsa", ".ssh/id_rsa"}) {
      auto path = path::user_home_dir(name, context_.environment);
      struct stat status {};
      if (::stat(path.c_str(), &status) == 0) found.push_back(Candidate{std::move(path), false});
    }
    return found;
  }

  std::filesystem::path expand_home(const std::string& text) const {
    if (text == "~") return path::user_home_dir("", context_.environment);
    if (text.starts_with("~/")) return path::user_home_dir(text.substr(2), context_.environment);
    return text;
  }

  void remember(Error error) {
    if (!first_error_) first_error_ = std::move(error);
  }

  asio::awaitable<Outcome> try_key_file(const Candidate& candidate) {
    struct stat status {};
    if (::stat(candidate.path.c_str(), &status) != 0 && candidate.configured) {
      remember(missing_key_error(candidate.path.string()));
      co_return Outcome::refused;
    }
    base::SecretString text;
    try {
      text = base::SecretString(path::state_file_read_bounded(candidate.path, kKeyFileLimit));
    } catch (Error& error) {
      remember(key_load_context(candidate.path.string(), std::move(error)));
      co_return Outcome::refused;
    }
    const char* passphrase = record_.passphrase ? record_.passphrase->c_str() : nullptr;
    // A default key file that needs a passphrase nobody gave is not the
    // user's choice of key: skip it and keep the agent in play.
    if (!candidate.configured && passphrase == nullptr && private_key_is_encrypted(text.reveal())) {
      co_return Outcome::refused;
    }
    co_return co_await try_key_text(text, passphrase, &candidate.path);
  }

  asio::awaitable<Outcome> try_key_text(const base::SecretString& text, const char* passphrase,
                                        const std::filesystem::path* path = nullptr) {
    ssh_key raw = nullptr;
    const int imported = ssh_pki_import_privkey_base64(text.c_str(), passphrase, nullptr, nullptr, &raw);
    UniqueSshKey key(raw);
    if (imported != SSH_OK) {
      if (path != nullptr) {
        remember(key_load_context(path->string(),
                                  Error("the key could not be decoded (wrong passphrase or unsupported format)")));
      } else {
        remember(Error("the in-memory SSH private key could not be decoded"));
      }
      co_return Outcome::refused;
    }
    if (path != nullptr) attempted_.push_back("publickey");
    const std::string user = user_;
    ssh_key handle = key.get();
    const std::function<int()> login = [this, &user, handle] {
      return ssh_userauth_publickey(session_.handle(), user.c_str(), handle);
    };
    const int rc = co_await session_.retry(login, SSH_AUTH_AGAIN);
    co_return co_await judge(rc);
  }

  asio::awaitable<Outcome> try_agent() {
    const auto socket = context_.environment.get("SSH_AUTH_SOCK");
    if (!socket || socket->empty()) co_return Outcome::refused;
    ssh_options_set(session_.handle(), SSH_OPTIONS_IDENTITY_AGENT, socket->c_str());
    std::optional<std::size_t> identities;
    const std::string user = user_;
    const std::string socket_path = *socket;
    ssh_session handle = session_.handle();
    // The agent login blocks on the agent socket: it runs off the I/O threads.
    const std::function<int()> login = [handle, user, socket_path, &identities] {
      identities = agent_identity_count(socket_path);
      if (!identities || *identities == 0) return static_cast<int>(SSH_AUTH_DENIED);
      return ssh_userauth_agent(handle, user.c_str());
    };
    const int rc = co_await session_.run_blocking(login);
    if (!identities) co_return Outcome::refused;  // no usable agent: not an error of its own
    if (rc == SSH_AUTH_SUCCESS) co_return Outcome::accepted;
    for (std::size_t i = 0; i < *identities; ++i) attempted_.push_back("agent");
    co_return co_await judge(rc);
  }

  asio::awaitable<Outcome> judge(int rc) {
    if (rc == SSH_AUTH_SUCCESS) co_return Outcome::accepted;
    if (rc == SSH_AUTH_ERROR) throw Error(session_.last_error());
    const std::string user = user_;
    const int methods = ssh_userauth_list(session_.handle(), user.c_str());
    if (methods == SSH_AUTH_METHOD_INTERACTIVE) throw Error(kInteractiveOnly);
    co_return Outcome::refused;
  }

  NativeSession& session_;
  const config::ServerConfig& record_;
  const AuthenticationContext& context_;
  const std::string user_;
  std::vector<std::string> attempted_;
  std::optional<Error> first_error_;
};

}  // namespace

std::string login_user(const config::ServerConfig& record, const base::Environment& environment) {
  return login_user_or_root(login_user_or_environment(record.user, environment));
}

asio::awaitable<void> ssh_authenticate(NativeSession& session, const config::ServerConfig& record,
                                       const AuthenticationContext& context) {
  Authenticator authenticator(session, record, context);
  co_await authenticator.run();
}

}  // namespace fernquill::ssh
