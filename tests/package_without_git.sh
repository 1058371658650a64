#!/usr/bin/env bash
# A package made without SOURCE_DATE_EPOCH where the git program cannot be
# run fails, names the missing program and what to install, and leaves no
# package. git is hidden for real, in a mount space of the test's own, which
# only root can make; elsewhere the test is skipped (exit 77). Run as
# package_without_git.sh <cpack> <CPackConfig.cmake>.
set -euo pipefail
cpack=$1
config=$2
if ! git=$(command -v git); then
  echo "no git here to hide"
  exit 77
fi
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "hiding git needs root in a mount space of its own"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
touch "$out/not-a-program"  # mounted over git: it cannot be run

set +e
log=$(env -u SOURCE_DATE_EPOCH unshare -m bash -c \
  'mount --bind "$1" "$2" && "$3" --config "$4" -B "$5"' _ \
  "$out/not-a-program" "$git" "$cpack" "$config" "$out/packages" 2>&1)
status=$?
set -e
echo "$log"
if [ "$status" -eq 0 ]; then
  echo "cpack succeeded without git"
  exit 1
fi
# CMake wraps the message: its words are looked for with line ends as spaces.
flat=$(tr -s ' \n' '  ' <<<"$log")
if ! grep -q "the git program, .* is not installed" <<<"$flat" ||
   ! grep -q "apt-get install git" <<<"$flat"; then
  echo "cpack failed without saying that git is missing and what to install"
  exit 1
fi
if find "$out/packages" -name '*.deb' 2>/dev/null | grep -q .; then
  echo "a package was made all the same"
  exit 1
fi
echo "without git no package is made, and the message names the program to install"
