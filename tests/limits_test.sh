#!/usr/bin/env bash
# The address space and the file descriptors the programs need, as the man pages and the README
# give them, against this build's programs: the smallest `ulimit -v` under which each runs the
# example whole lies within 10% of the figure given for its kind of build (static, dynamically
# linked, or dynamically linked and loading the C++ library as well, which a build with
# _GLIBCXX_ASSERTIONS does), and the smallest `ulimit -n` is the number given. With too few descriptors a static
# program stops at its self-check (VELTALLY's /PGP with 4), a dynamically linked one in the
# system's loader, as the pages say.
# Usage: limits_test.sh VELTAB VELTALLY static|dynamic SOURCE_DIR
set -u
veltab=$(realpath "$1") veltally=$(realpath "$2") kind=$3 source=$4
sample=$source/examples/SAMPLE.VEL
work=$(mktemp -d "${TMPDIR:-/tmp}/vel-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# run LIMIT PROGRAM ARGUMENT...: the program in a fresh directory holding a copy of the example,
# under the limit (ulimit's words), with no descriptor open but the standard streams (a test
# runner may leave one open); its status, and its console in $work/console.
run() {
    local limit=$1
    shift
    rm -rf "$work/run"
    mkdir "$work/run"
    cp "$sample" "$work/run/SAMPLE.VEL"
    (
        cd "$work/run" || exit 1
        for fd in $(ls /proc/$BASHPID/fd); do
            ((fd > 2)) && eval "exec $fd>&-"
        done
        exec sh -c "ulimit $limit && exec \"\$@\"" sh "$@"
    ) >"$work/output" 2>"$work/console" </dev/null
}
# A whole run: status 0, and for VELTAB the original under the backup name.
whole() {
    run "$@" || return 1
    [[ $2 != "$veltab" ]] || cmp -s "$work/run/SAMPLE.bak" "$sample"
}
tab=("$veltab" SAMPLE 4)
tally=("$veltally" SAMPLE.VEL x)

# figure FILE PATTERN: the numbers the pattern's groups take at its first match in FILE, its
# lines joined, one blank between.
figure() {
    perl -0777 -ne 's/\s+/ /g; print join(" ", grep { defined } ($1, $2)), "\n" if /'"$2"'/' "$1"
}

# The address space: the smallest limit in KiB under which the program runs whole, found by
# halving between one it never runs under and one it always does.
smallest_memory() {
    local low=256 high=262144 middle
    whole "-v $high" "$@" || { echo 0; return; }
    while ((high - low > 8)); do
        middle=$(((low + high) / 2))
        if whole "-v $middle" "$@"; then high=$middle; else low=$middle; fi
    done
    echo "$high"
}
within() { # MEASURED_KIB FIGURE_MIB: within 10% of the figure
    awk -v kib="$1" -v mib="$2" 'BEGIN { f = mib * 1024; exit !(mib > 0 && kib >= 0.9 * f && kib <= 1.1 * f) }'
}
# The figures' patterns: the page's, and the README's with a group for each program.
pair='about ([0-9.]+) MiB \(VELTAB\) and ([0-9.]+) MiB \(VELTALLY\)'
if [ "$kind" = static ]; then
    page_figure="static program [^.]*?about ([0-9.]+) MiB"
    readme_figure="static programs [^.]*?$pair"
elif grep -a -q 'libstdc++\.so' "$veltab"; then
    kind="dynamic, with the C++ library"
    page_figure="\(about ([0-9.]+) MiB with the C\+\+ library"
    readme_figure="$pair with the C\+\+ library"
else
    page_figure="dynamically linked one [^.]*?about ([0-9.]+) MiB"
    readme_figure="dynamically linked ones [^.]*?$pair"
fi
for program in veltab veltally; do
    if [ $program = veltab ]; then words=("${tab[@]}"); else words=("${tally[@]}"); fi
    kib=$(smallest_memory "${words[@]}")
    echo "$program ($kind): runs under ulimit -v $kib and above"
    page=$(figure "$source/docs/$program.1" "$page_figure")
    within "$kib" "$page" || fail "$program.1 gives about ${page:-no figure} MiB ($kind), the program needs $kib KiB"
    read -r readme_veltab readme_veltally <<<"$(figure "$source/README.md" "$readme_figure")"
    readme=$readme_veltab
    [ $program = veltab ] || readme=${readme_veltally:-}
    within "$kib" "$readme" || fail "README.md gives about ${readme:-no figure} MiB for ${program^^} ($kind), it needs $kib KiB"
done

# The descriptors: the smallest ulimit -n under which each runs whole.
for program in veltab veltally; do
    if [ $program = veltab ]; then words=("${tab[@]}"); else words=("${tally[@]}"); fi
    n=3
    while ((n < 16)) && ! whole "-n $n" "${words[@]}"; do n=$((n + 1)); done
    echo "$program ($kind): runs under ulimit -n $n and above"
    page=$(figure "$source/docs/$program.1" "needs ([0-9]+) file descriptors")
    [ "$page" = "$n" ] || fail "$program.1 says it needs ${page:-no number of} file descriptors, it needs $n"
    readme=$(figure "$source/README.md" "VELTAB needs ([0-9]+) file descriptors, VELTALLY [0-9]+")
    [ $program = veltab ] ||
        readme=$(figure "$source/README.md" "VELTAB needs [0-9]+ file descriptors, VELTALLY ([0-9]+)")
    [ "$readme" = "$n" ] || fail "README.md says ${program^^} needs ${readme:-no number of} file descriptors, it needs $n"
done

# VELTAB with one descriptor too few: the backup's test fails after the rename (the not-found
# line, the usage text, status 1); with two too few the new file cannot be made (error 4). Either
# way the text is whole under the backup name.
tab_needs=$(figure "$source/docs/veltab.1" "needs ([0-9]+) file descriptors")
if [ -n "$tab_needs" ]; then
    run "-n $((tab_needs - 1))" "${tab[@]}"
    status=$?
    [ $status = 1 ] || fail "veltab under ulimit -n $((tab_needs - 1)): status $status, not 1"
    tr -d '\r' <"$work/console" | grep -q -x -F '>>> Requested file "SAMPLE.bak" was not found <<<' ||
        fail "veltab under ulimit -n $((tab_needs - 1)) shows no not-found line"
    cmp -s "$work/run/SAMPLE.bak" "$sample" && [ ! -s "$work/run/SAMPLE.VEL" ] ||
        fail "veltab under ulimit -n $((tab_needs - 1)): not the text under SAMPLE.bak, an empty SAMPLE.VEL"
    run "-n $((tab_needs - 2))" "${tab[@]}"
    status=$?
    [ $status = 4 ] || fail "veltab under ulimit -n $((tab_needs - 2)): status $status, not 4"
    [ "$(ls "$work/run")" = SAMPLE.bak ] && cmp -s "$work/run/SAMPLE.bak" "$sample" ||
        fail "veltab under ulimit -n $((tab_needs - 2)): not the text under SAMPLE.bak alone"
fi

# Three descriptors, the standard streams' alone
self_check="Program file is damaged or has been altered; aborting."
for words in "${tab[*]}" "${tally[*]}" "$veltally /PGP"; do
    read -r -a words <<<"$words"
    run "-n 3" "${words[@]}"
    status=$?
    if [ "$kind" = static ]; then
        want=1
        [ "${words[1]}" != /PGP ] || want=4
        [ $status = $want ] || fail "${words[*]} under ulimit -n 3: status $status, not $want"
        if [ $want = 1 ]; then
            tr -d '\r' <"$work/console" | grep -q -x -F "$self_check" ||
                fail "${words[*]} under ulimit -n 3 shows no self-check line"
        fi
    else
        [ $status = 127 ] || fail "${words[*]} under ulimit -n 3: status $status, not the loader's 127"
        grep -q 'error while loading shared libraries' "$work/console" ||
            fail "${words[*]} under ulimit -n 3: the loader's message is missing"
    fi
done
exit $failed
