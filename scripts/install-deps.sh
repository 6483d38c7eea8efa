#!/usr/bin/env bash
# Installs every Debian package that building and testing FernQuill needs.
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

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  SUDO=sudo
else
  SUDO=
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists yet; an install that fails for lack
# of them is retried once after refreshing.
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
