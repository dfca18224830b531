#!/usr/bin/env bash
# The bash completion of both programs, sourced and asked as bash asks it, in a directory of
# fixtures: what it offers for each word of a command line.
# Usage: completion_test.sh COMPLETION_FILE [BUILD_DIR CMAKE]: with a build, the files its
# install puts where bash-completion and zsh look for them, the one sourced here among them.
set -u
completion=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/vel-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
if [ $# -ge 3 ]; then
    "$3" --install "$2" --prefix "$work/prefix" >/dev/null || exit 1
    for file in bash-completion/completions/veltab bash-completion/completions/veltally; do
        cmp "$completion" "$work/prefix/share/$file" || { echo "FAIL: no share/$file" >&2; exit 1; }
    done
    cmp "$(dirname "$completion")/_veltab" "$work/prefix/share/zsh/site-functions/_veltab" ||
        { echo "FAIL: no share/zsh/site-functions/_veltab" >&2; exit 1; }
    completion=$work/prefix/share/bash-completion/completions/veltally
fi
mkdir "$work/fixtures"
cd "$work/fixtures" || exit 1
mkdir lists lists/old 'with blank'
touch SAMPLE.VEL notes.vel Mixed.Vel other.txt vel mailing_list.VEL 'two words.VEL' \
    lists/may.VEL lists/may.bak lists/june.vel
mkdir dir.VEL
# shellcheck source=/dev/null
source "$completion" || exit 1

failed=0
# expect 'COMMAND LINE' 'offers, sorted, one blank between': the last word is the one completed
# (an empty last word: the line ends in a blank).
expect() {
    local line=$1 want=$2 got
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _vel_complete
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' offers '$got', expected '$want'" >&2
        failed=1
    fi
}

# VEL names in any letter case and the directories on the way; no name with a blank, nothing
# else; veltab only names it takes whole (8 characters before the extension)
expect 'veltab ' 'Mixed.Vel SAMPLE.VEL dir.VEL/ lists/ notes.vel'
expect 'veltally ' 'Mixed.Vel SAMPLE.VEL dir.VEL/ lists/ mailing_list.VEL notes.vel'
expect 'veltab S' 'SAMPLE.VEL'
expect 'veltab lists/' 'lists/june.vel lists/may.VEL lists/old/'
expect 'veltally lists/m' 'lists/may.VEL'
expect 'veltab nothing' ''
expect '/usr/bin/veltab no' 'notes.vel'
expect 'veltab.exe Mi' 'Mixed.Vel'
# After the name: veltab's widths, veltally's x; nothing after that
expect 'veltab SAMPLE.VEL ' '0 1 2 3 4 5 6 7 8'
expect 'veltab SAMPLE 4' '4'
expect 'veltally SAMPLE.VEL ' 'x'
expect 'veltab SAMPLE.VEL 4 ' ''
expect 'veltally SAMPLE.VEL x ' ''
# The completion is bound to both programs
for program in veltab veltally; do
    complete -p "$program" 2>/dev/null | grep -q -- '-F _vel_complete' ||
        { echo "FAIL: $program has no completion" >&2; failed=1; }
done
# The caller's nocasematch stays as it was
shopt -q nocasematch && { echo "FAIL: nocasematch left on" >&2; failed=1; }
exit $failed
