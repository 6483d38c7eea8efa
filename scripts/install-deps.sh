#!/usr/bin/env bash
# Installs every Debian package that building and testing FernQuill needs,
# and the locked Node packages of the MCP client tests.
# Idempotent: when everything is present it only checks and exits.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # libraries
  libboost1.81-dev libssh-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libre2-dev libspdlog-dev libfmt-dev libsqlite3-dev libzstd-dev libcurl4-openssl-dev
  # tests
  libgtest-dev libgmock-dev openssh-server openssh-client dash bash sudo procps
  # fuzz targets (libFuzzer)
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# The MCP client tests run on Node.js; a machine that already has node and npm
# (from any source) keeps them.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    SUDO=sudo
  else
    SUDO=
  fi

  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine may have no package lists yet; an install that fails for
  # lack of them is retried once after refreshing.
  if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# The Node packages of the MCP client tests, exactly as locked; installed again
# only when the lock file changed since the last install.
sdk_dir="$(dirname "$0")/../tests/mcp_sdk"
if [[ -f "$sdk_dir/package-lock.json" ]]; then
  lock_sum=$(sha256sum "$sdk_dir/package-lock.json" | cut -d' ' -f1)
  stamp="$sdk_dir/node_modules/.installed-lock.sha256"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$lock_sum" ]]; then
    echo "installing the Node packages of tests/mcp_sdk" >&2
    npm ci --prefix "$sdk_dir" --no-audit --no-fund
    echo "$lock_sum" >"$stamp"
  fi
fi
