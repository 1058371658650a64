# The bash completion of the three programs, with plain bash, in a scratch
# folder: what COMPREPLY holds for each program and argument position. Run as
# bash completion_test.sh <completion file>.
set -u
# shellcheck source=/dev/null
source "$1" || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir data old.zv
touch a.zv B.ZV c.fls D.FLS e.txt 'with space.zv' data/f.zv data/g.bin

passed=0
failed=0
# check WORD... -- EXPECTED...: completes the last WORD of the command line
# as bash would, through the function registered for the first, and compares
# COMPREPLY with EXPECTED in any order.
check() {
    local words=() expected=() registration function got want
    while [[ $1 != -- ]]; do words+=("$1"); shift; done
    shift
    expected=("$@")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=${words[*]}
    COMP_POINT=${#COMP_LINE}
    if ! registration=$(complete -p "${words[0]}" 2>/dev/null); then
        echo "FAIL: no completion registered for ${words[0]}"
        failed=$((failed + 1))
        return
    fi
    function=${registration#* -F }
    function=${function%% *}
    COMPREPLY=()
    "$function" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    want=$(printf '%s\n' "${expected[@]}" | sort)
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        echo "FAIL: '${words[*]}': expected [${want//$'\n'/|}], got [${got//$'\n'/|}]"
        failed=$((failed + 1))
    fi
}

# Block files and folders first, any file when no block file matches.
for program in zv2tovrik zvinfo; do
    check "$program" '' -- a.zv B.ZV 'with space.zv' data old.zv
    check "$program" w -- 'with space.zv'
    check "$program" data/ -- data/f.zv
    check "$program" e -- e.txt
    check "$program" data/g -- data/g.bin
    check "$program" x --
done
check zv2tovrik a.zv '' -- a.zv B.ZV 'with space.zv' data old.zv

# The options, for a word that begins with - in the first place only; a
# file of such a name is offered too.
for program in zv2tovrik zvinfo tovrik2zv; do
    check "$program" - -- --help --version
    check "$program" --h -- --help
    check "$program" --v -- --version
done
check zvinfo a.zv - --
check tovrik2zv 270000 c.fls - --
touch -- -old.zv
check zvinfo - -- -old.zv --help --version
check zvinfo -o -- -old.zv
rm -- -old.zv

# tovrik2zv: nothing for the address, images first for the source, any name
# for the destination, nothing after it.
check tovrik2zv '' --
check tovrik2zv 27 --
check tovrik2zv 270000 '' -- c.fls D.FLS data old.zv
check tovrik2zv 270000 e -- e.txt
check tovrik2zv 270000 c.fls '' -- a.zv B.ZV c.fls D.FLS e.txt 'with space.zv' data old.zv
check tovrik2zv 270000 c.fls w -- 'with space.zv'
check tovrik2zv 270000 c.fls out.zv '' --

echo "$passed passed, $failed failed"
((failed == 0))
