# fish completion for veltab and veltally. Installed under both names in fish's
# vendor_completions.d, so fish loads it for either program.
#
# The first word is a VEL file: a name ending in .vel in any letter case, or a directory on the
# way to one. Only names the program takes whole are offered: no blank (the programs split their
# arguments at blanks) and, for veltab, whose name part has at most 8 characters (it cuts a
# longer one, as DOS did, and would work on another file). After the name, veltab's width and
# veltally's x, which hides the running count.

function __vel_program
    set -l words (commandline -opc)
    string replace -r '^.*/' '' -- $words[1] | string replace -r '\.exe$' ''
end

function __vel_names
    set -l program (__vel_program)
    set -l word (commandline -ct)
    for name in $word*
        string match -q -r '\s' -- $name; and continue
        if test -d $name
            printf '%s/\n' $name
        else if test -f $name; and string match -q -i -r '\.vel$' -- $name
            set -l base (string replace -r '^.*/' '' -- $name)
            test $program = veltab; and test (string length -- $base) -gt 12; and continue
            printf '%s\n' $name
        end
    end
end

for program in veltab veltally
    complete -c $program -f
    complete -c $program -n '__fish_is_nth_token 1' -a '(__vel_names)'
end
complete -c veltab -n '__fish_is_nth_token 2' -a '0\tremove\ every\ TAB 1 2 3 4 5 6 7 8'
complete -c veltally -n '__fish_is_nth_token 2' -a 'x\thide\ the\ running\ count'
