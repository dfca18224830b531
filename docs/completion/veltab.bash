# bash completion for veltab and veltally. Installed under both names, so bash-completion
# loads it for either program; without bash-completion, source it from ~/.bashrc.
#
# The first word is a VEL file: a name ending in .vel in any letter case, or a directory on
# the way to one. Only names the program takes whole are offered: no blank (the programs split
# their arguments at blanks) and, for veltab, whose name part has at most 8 characters (it cuts
# a longer one, as DOS did, and would work on another file). After the name, veltab's width and
# veltally's x, which hides the running count.

_vel_complete() {
    local program=${COMP_WORDS[0]##*/} word=${COMP_WORDS[COMP_CWORD]} name base
    program=${program%.exe}
    COMPREPLY=()
    case $COMP_CWORD in
    1)
        local nocase=0 directory=0
        shopt -q nocasematch && nocase=1
        shopt -s nocasematch
        while IFS= read -r name; do
            [[ $name == *[[:space:]]* ]] && continue
            if [[ -d $name ]]; then
                COMPREPLY+=("$name/")
                directory=1
            elif [[ $name == *.vel && -f $name ]]; then
                base=${name##*/}
                [[ $program == veltab && ${#base} -gt 12 ]] && continue
                COMPREPLY+=("$name")
            fi
        done < <(compgen -f -- "$word")
        ((nocase)) || shopt -u nocasematch
        # A directory is a step on the way: no blank after it.
        ((directory)) && compopt -o nospace 2>/dev/null
        ;;
    2)
        case $program in
        veltab) COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7 8' -- "$word")) ;;
        veltally) COMPREPLY=($(compgen -W 'x' -- "$word")) ;;
        esac
        ;;
    esac
    return 0
}

complete -F _vel_complete veltab veltally
