# Bash completion for zolvane's programs zv2tovrik, tovrik2zv and zvinfo.
# Installed under each program's name in bash-completion's completions
# folder, whose loader finds it by command name; sourcing it registers all
# three. It needs nothing but bash.

# COMPREPLY: the files whose names match the glob pattern, and the folders,
# that begin with word; every file name that begins with word when no file
# matches.
_zolvane_names() {
    local word=$1 pattern=$2 name
    COMPREPLY=()
    while IFS= read -r name; do
        [[ -d $name ]] || COMPREPLY+=("$name")
    done < <(compgen -f -X "!$pattern" -- "$word")
    if ((${#COMPREPLY[@]} == 0)); then
        mapfile -t COMPREPLY < <(compgen -f -- "$word")
    else
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$word")
    fi
}

# COMPREPLY gains --help and --version where they begin with word, a word
# that begins with - in the first place: the options stand alone.
_zolvane_options() {
    if ((COMP_CWORD == 1)) && [[ $1 == -* ]]; then
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W '--help --version' -- "$1")
    fi
}

# zv2tovrik <zv_mcu_file> [<zv_ppm_file>], zvinfo <zv_file>: block files,
# and the options in the first place.
_zolvane_zv() {
    _zolvane_names "$2" '*.[zZ][vV]'
    _zolvane_options "$2"
}

# tovrik2zv <start_addr> <src_file> <dst_file>: no name for the address but
# the options, an image for the source, any name for the destination,
# nothing after it.
_zolvane_tovrik2zv() {
    COMPREPLY=()
    case $COMP_CWORD in
    1) _zolvane_options "$2" ;;
    2) _zolvane_names "$2" '*.[fF][lL][sS]' ;;
    3) mapfile -t COMPREPLY < <(compgen -f -- "$2") ;;
    esac
}

complete -o filenames -F _zolvane_zv zv2tovrik zvinfo
complete -o filenames -F _zolvane_tovrik2zv tovrik2zv
