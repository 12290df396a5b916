#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libsystemd-dev rapidjson-dev libgtest-dev
  dbus dbus-daemon bash-completion logrotate
  systemd libglib2.0-bin                 # busctl, gdbus: the tests walk the stand-in with them
  scdoc man-db dpkg-dev                  # man page, its check, the .deb's dependencies
  clang libclang-rt-14-dev               # fuzz targets (libFuzzer)
  valgrind time                          # bench/run.sh: instruction counts, max RSS
  mount util-linux procps                # sandboxes of the demo and the tests (a minimal root lacks mount)
  tzdata                                 # log time stamps in other zones
  file xz-utils                          # cpack -G DEB: finding the ELF files, compressing
  lintian                                # the deployment test checks both packages
  devscripts                             # hardening-check: the install test checks both packaged binaries
  ansible-core openssh-server openssh-client   # the Ansible collection and its fleet test
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
