#!/usr/bin/env bash
# The completions of both programs, for bash, zsh and fish, asked as each shell asks them in a
# directory of fixtures: what each offers for each word of a command line. zsh's completion
# runs only inside its line editor, so it is asked in a pseudo-terminal (zsh/zpty).
# Usage: completion_test.sh BASH_COMPLETION_FILE [BUILD_DIR CMAKE]: with a build, the files its
# install puts where bash-completion, zsh and fish look for them, those asked here among them.
# zsh and fish are asked where they are installed; under CI=true both must be.
set -u
completion=$(realpath "$1")
sources=$(dirname "$completion")
zsh_dir=$sources
fish_file=$sources/veltab.fish
work=$(mktemp -d "${TMPDIR:-/tmp}/vel-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ $# -ge 3 ]; then
    "$3" --install "$2" --prefix "$work/prefix" >/dev/null || exit 1
    share=$work/prefix/share
    for file in bash-completion/completions/veltab bash-completion/completions/veltally; do
        cmp "$completion" "$share/$file" || fail "no share/$file"
    done
    # share/zsh/site-functions, or vendor-completions where the build names Debian's place
    zsh_file=$(find "$share/zsh" -name _veltab 2>/dev/null)
    [[ $zsh_file == "$share"/zsh/@(site-functions|vendor-completions)/_veltab ]] ||
        fail "no share/zsh/site-functions/_veltab or share/zsh/vendor-completions/_veltab"
    cmp "$sources/_veltab" "$zsh_file" || exit 1
    for file in fish/vendor_completions.d/veltab.fish fish/vendor_completions.d/veltally.fish; do
        cmp "$fish_file" "$share/$file" || fail "no share/$file"
    done
    completion=$share/bash-completion/completions/veltally
    zsh_dir=$(dirname "$zsh_file")
    fish_file=$share/fish/vendor_completions.d/veltab.fish
fi
mkdir "$work/fixtures"
cd "$work/fixtures" || exit 1
mkdir lists lists/old 'with blank'
touch SAMPLE.VEL notes.vel Mixed.Vel other.txt vel mailing_list.VEL 'two words.VEL' \
    lists/may.VEL lists/may.bak lists/june.vel
mkdir dir.VEL
# shellcheck source=/dev/null
source "$completion" || exit 1

# The command lines asked, and what each offers, sorted, one blank between (directories with
# their /): the last word is the one completed (an empty last word: the line ends in a blank).
lines=() wants=()
case_() { lines+=("$1"); wants+=("$2"); }
# VEL names in any letter case and the directories on the way; no name with a blank, nothing
# else; veltab only names it takes whole (8 characters before the extension)
case_ 'veltab ' 'Mixed.Vel SAMPLE.VEL dir.VEL/ lists/ notes.vel'
case_ 'veltally ' 'Mixed.Vel SAMPLE.VEL dir.VEL/ lists/ mailing_list.VEL notes.vel'
case_ 'veltab S' 'SAMPLE.VEL'
case_ 'veltab lists/' 'lists/june.vel lists/may.VEL lists/old/'
case_ 'veltally lists/m' 'lists/may.VEL'
case_ 'veltab nothing' ''
case_ '/usr/bin/veltab no' 'notes.vel'
# After the name: veltab's widths, veltally's x; nothing after that
case_ 'veltab SAMPLE.VEL ' '0 1 2 3 4 5 6 7 8'
case_ 'veltab SAMPLE 4' '4'
case_ 'veltally SAMPLE.VEL ' 'x'
case_ 'veltab SAMPLE.VEL 4 ' ''
case_ 'veltally SAMPLE.VEL x ' ''

failed=0
# check SHELL LINE GOT: GOT, one offer a line, against the table's row for LINE.
check() {
    local shell=$1 line=$2 got i
    got=$(sort <<<"$3" | sed '/^$/d' | paste -sd ' ')
    for i in "${!lines[@]}"; do
        [[ ${lines[i]} == "$line" ]] || continue
        if [[ $got != "${wants[i]}" ]]; then
            echo "FAIL: $shell: '$line' offers '$got', expected '${wants[i]}'" >&2
            failed=1
        fi
    done
}

# bash: the completion function called as bash calls it
ask_bash() {
    local line=$1
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _vel_complete
    printf '%s\n' "${COMPREPLY[@]}"
}
for line in "${lines[@]}"; do
    check bash "$line" "$(ask_bash "$line")"
done
[[ $(ask_bash 'veltab.exe Mi') == Mixed.Vel ]] || { echo "FAIL: bash: veltab.exe" >&2; failed=1; }
# The completion is bound to both programs
for program in veltab veltally; do
    complete -p "$program" 2>/dev/null | grep -q -- '-F _vel_complete' ||
        { echo "FAIL: $program has no completion" >&2; failed=1; }
done
# The caller's nocasematch stays as it was
shopt -q nocasematch && { echo "FAIL: nocasematch left on" >&2; failed=1; }

# A shell that is not installed is not asked, but in CI.
present() {
    command -v "$1" >/dev/null 2>&1 && return 0
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $1 is not installed" >&2
        failed=1
    else
        echo "$1 is not installed: its completion is not asked"
    fi
    return 1
}

# fish: complete -C, with no configuration of the user's, the completion loaded by name from a
# vendor_completions.d of its own
if present fish; then
    # fish loads a command's completion only once it finds the command on PATH.
    mkdir -p "$work/fish/vendor_completions.d" "$work/bin"
    for program in veltab veltally; do
        cp "$fish_file" "$work/fish/vendor_completions.d/$program.fish"
        printf '#!/bin/sh\n' >"$work/bin/$program"
        chmod +x "$work/bin/$program"
    done
    for line in "${lines[@]}"; do
        got=$(PATH=$work/bin:$PATH XDG_DATA_DIRS=$work XDG_CONFIG_HOME=$work/config HOME=$work \
            fish -c 'complete -C $argv[1]' "$line" </dev/null | cut -f 1)
        check fish "$line" "$got"
    done
fi

# zsh: an interactive zsh in a pseudo-terminal types each line and a TAB; compadd, wrapped,
# writes every offer to a file, and each completion ends with a mark there.
if present zsh; then
    out=$work/zsh.out
    cat >"$work/ask.zsh" <<'EOF'
zmodload zsh/zpty || exit 1
out=$1 fdir=$2; shift 2
zpty -b z zsh -f -i
zpty -w z "PS1=''; fpath=(${(q)fdir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "compadd() { if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi; local -a hits; builtin compadd -O hits \"\$@\"; local -A o; zparseopts -E -A o p: P: W:; local h; for h in \$hits; do print -r -- \"\$o[-P]\$o[-p]\$h\" >>${(q)out}; done; builtin compadd \"\$@\"; }"
zpty -w z "_vel_word() { _main_complete; print -r -- '--- done' >>${(q)out}; }; zle -C vel-word complete-word _vel_word; bindkey '^I' vel-word"
zpty -w z "zstyle ':completion:*' list-prompt ''; zstyle ':completion:*' menu no; print -r -- '--- ready' >>${(q)out}"
wait_for() {
    local i
    for i in {1..300}; do
        [[ $(grep -c -x -- "--- $1" $out 2>/dev/null) -ge $2 ]] && return 0
        sleep 0.1
    done
    print -r -- "zsh gave no '$1' mark" >&2
    return 1
}
wait_for ready 1 || exit 1
n=0
for line in "$@"; do
    print -r -- "--- line $line" >>$out
    zpty -w -n z "$line"$'\t'
    wait_for done $((++n)) || exit 1
    zpty -w -n z $'\C-u'
done
zpty -w z exit
zpty -d z
EOF
    if HOME=$work ZDOTDIR=$work zsh -f "$work/ask.zsh" "$out" "$zsh_dir" "${lines[@]}"; then
        line='' got=''
        while IFS= read -r offer; do
            case $offer in
            '--- ready') ;;
            '--- line '*) line=${offer#--- line } got='' ;;
            '--- done') check zsh "$line" "$got" ;;
            *) [[ -d $offer ]] && offer+=/
               got+=$offer$'\n' ;;
            esac
        done <"$out"
        [[ $(grep -c -x -- '--- done' "$out") -eq ${#lines[@]} ]] ||
            { echo "FAIL: zsh did not complete every line" >&2; failed=1; }
    else
        echo "FAIL: zsh could not be asked" >&2
        failed=1
    fi
fi
exit $failed
