#!/usr/bin/env bash
# A .deb made where dpkg-shlibdeps cannot be run fails, says what to install
# and leaves no package. dpkg-shlibdeps is hidden for real, in a mount space
# of the test's own, which only root can make; elsewhere the test is skipped
# (exit 77). Run as deb_without_shlibdeps.sh <cpack> <CPackConfig.cmake>.
set -euo pipefail
cpack=$1
config=$2
if ! shlibdeps=$(command -v dpkg-shlibdeps); then
  echo "no dpkg-shlibdeps here to hide"
  exit 77
fi
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "hiding dpkg-shlibdeps needs root in a mount space of its own"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
touch "$out/not-a-program"  # mounted over dpkg-shlibdeps: it cannot be run

set +e
log=$(unshare -m bash -c 'mount --bind "$1" "$2" && "$3" -G DEB --config "$4" -B "$5"' _ \
  "$out/not-a-program" "$shlibdeps" "$cpack" "$config" "$out/packages" 2>&1)
status=$?
set -e
echo "$log"
if [ "$status" -eq 0 ]; then
  echo "cpack succeeded without dpkg-shlibdeps"
  exit 1
fi
if ! grep -q "install them" <<<"$log" || ! grep -q "apt-get" <<<"$log" ||
   ! grep -q "dpkg-dev" <<<"$log"; then
  echo "cpack failed without saying what to install"
  exit 1
fi
if find "$out/packages" -name '*.deb' 2>/dev/null | grep -q .; then
  echo "a .deb was made all the same"
  exit 1
fi
echo "without dpkg-shlibdeps no .deb is made, and the message says what to install"
