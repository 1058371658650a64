#!/usr/bin/env bash
# A .deb is the same bytes whatever the umask it is made under: packed under
# umask 022 and under 002, the two are compared, and the one made under 002
# has folders 0755, files 0644, programs 0755 and ar members 0644. Skipped
# (exit 77) where no .deb can be made (no dpkg-shlibdeps or file). Run as
# deb_umask.sh <cpack> <CPackConfig.cmake>.
set -euo pipefail
cpack=$1
config=$2
if ! command -v dpkg-shlibdeps >/dev/null || ! command -v file >/dev/null; then
  echo "no dpkg-shlibdeps or file here: no .deb can be made"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export SOURCE_DATE_EPOCH=1700000000
for mask in 022 002; do
  (umask "$mask" && "$cpack" -G DEB --config "$config" -B "$out/$mask" >"$out/$mask.log" 2>&1) ||
    { cat "$out/$mask.log"; exit 1; }
done
debs=("$out"/022/*.deb "$out"/002/*.deb)
if [ "${#debs[@]}" -ne 2 ]; then
  echo "expected one .deb for each umask: ${debs[*]}"
  exit 1
fi
deb=${debs[1]}
bad=$(dpkg-deb -c "$deb" | awk '{ print $1, $6 }' |
  grep -v -e '^drwxr-xr-x .*/$' -e '^-rw-r--r-- ' -e '^-rwxr-xr-x \./usr/bin/' || true)
if [ -n "$bad" ]; then
  echo "made under umask 002, $deb holds entries of other modes than 0755, 0644, 0755 programs:"
  echo "$bad"
  exit 1
fi
members=$(ar tv "$deb" | grep -v '^rw-r--r-- ' || true)
if [ -n "$members" ]; then
  echo "made under umask 002, $deb has members of another mode than 0644:"
  echo "$members"
  exit 1
fi
if ! cmp "${debs[0]}" "$deb"; then
  echo "the .deb made under umask 002 differs from the one made under 022"
  exit 1
fi
echo "the .deb is the same bytes under umask 022 and 002, with modes 0755, 0644, 0755"
