#!/usr/bin/env bash
# Whole-process time of the converters and zvinfo on a 16 MiB image against
# cp of the same file, side by side in one hyperfine run, and peak memory.
# Usage: bench/whole_process.sh [build dir]   (default build/bench)
# Needs hyperfine and GNU time (Debian packages hyperfine, time) and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bench}/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((16 << 20)) /dev/urandom > image.fls
"$bin/tovrik2zv" 0 image.fls blocks8k.zv > /dev/null
python3 - <<'PY'
import struct
data = open("image.fls", "rb").read()
with open("blocks256.zv", "wb") as out:
    for offset in range(0, len(data), 256):
        piece = data[offset:offset + 256]
        address = offset
        header = bytearray([0x0B, address >> 16 & 255, address >> 8 & 255, address & 255,
                            -sum(piece) & 255, 0, 1, 0, 0])
        header[8] = ~sum(header[1:8]) & 255
        out.write(header + piece)
PY

clean='rm -f copy image_MCU_*.fls blocks*_MCU_*.fls tempdct3.tmp out.zv'
hyperfine -N --warmup 3 --runs 30 --prepare "sh -c '$clean'" \
  -n 'cp image (16 MiB)' "cp image.fls copy" \
  -n tovrik2zv "$bin/tovrik2zv 0 image.fls out.zv"
hyperfine -N --warmup 3 --runs 30 --prepare "sh -c '$clean'" \
  -n 'cp 8192-byte block file' "cp blocks8k.zv copy" \
  -n 'zv2tovrik 8192-byte blocks' "$bin/zv2tovrik blocks8k.zv"
hyperfine -N --warmup 3 --runs 30 --prepare "sh -c '$clean'" \
  -n 'cp 256-byte block file' "cp blocks256.zv copy" \
  -n 'zv2tovrik 256-byte blocks' "$bin/zv2tovrik blocks256.zv"
hyperfine -N --warmup 3 --runs 30 --prepare "sh -c '$clean'" \
  -n 'cp 8192-byte block file' "cp blocks8k.zv copy" \
  -n 'zvinfo 8192-byte blocks' "sh -c '$bin/zvinfo blocks8k.zv > /dev/null'"

peak() { sh -c "$clean"; /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
echo "peak resident memory (KiB):"
echo "  cp:                         $(peak cp blocks8k.zv copy)"
echo "  tovrik2zv:                  $(peak "$bin/tovrik2zv" 0 image.fls out.zv)"
echo "  zv2tovrik 8192-byte blocks: $(peak "$bin/zv2tovrik" blocks8k.zv)"
echo "  zv2tovrik 256-byte blocks:  $(peak "$bin/zv2tovrik" blocks256.zv)"
echo "  zvinfo 8192-byte blocks:    $(peak "$bin/zvinfo" blocks8k.zv)"
