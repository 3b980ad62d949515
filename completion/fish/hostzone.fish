# fish completion for hostzone: its options before the paths, and the files
# that the paths and the FILE of --reverse name (fish completes the part of
# NETWORK=FILE after the "=" as a file by itself).

# The options of the usage, one a line: each with the argument it takes, as
# the usage names it (an argument with FILE in it is completed as a file),
# and what it does.
set -g __hostzone_options \
    '--quiet:write no banner and no echo, only the reports and failures' \
    '--loadable:write the lines that give no record as comments, and check the table' \
    '--strict:make every warning a problem, replacing no file' \
    '--origin DOMAIN:complete names without a dot in DOMAIN, leave out others' \
    '--reverse [NETWORK=]FILE:also write the address to name (PTR) records to FILE' \
    '--zone ZONEFILE:raise the serial of ZONEFILE when the records it includes change' \
    '--plan:write no file: show what the run would change' \
    '--force:replace an output that would lose more than 30% of its records' \
    '--check:report the problems of the host table; write no file' \
    '--serial:raise the SOA serial of each ZONEFILE' \
    '--help:write the usage' \
    '--version:write the version'

# True where hostzone reads options: before the first path and "--".
function __hostzone_reads_options
    set -l words (commandline -opc)[2..]
    while set -q words[1]
        switch $words[1]
            case --
                return 1
            case '--*=*'
            case '--*'
                # An option's argument is the next word.
                contains -- $words[1] (string replace -rf '^(\S+) [^:]*:.*' '$1' -- $__hostzone_options)
                and set -e words[1]
            case '*'
                return 1
        end
        set -e words[1]
    end
end

complete -c hostzone -e
begin
    # Locals, which the matches below set, and the loop leaves as it found.
    set -l name
    set -l argument
    set -l description
    for entry in $__hostzone_options
        string match -rq '^--(?<name>[^ :]+)(?: (?<argument>[^:]+))?:(?<description>.*)' -- $entry
        set -l takes
        if string match -q '*FILE*' -- "$argument"
            set takes -r -F
        else if test -n "$argument"
            set takes -x
        end
        complete -c hostzone -n __hostzone_reads_options -l $name $takes -d $description
    end
end
