# fish completion for seenlist: its options where it reads them, the files
# that may be the user file, and the user names of the user file that the
# command line names, or else of the default one, which seenlist lists.
# The names are outside input: they are printed as the text they are, which
# fish quotes on the command line, and never expanded.

# The options of the usage, one a line: each with the argument it takes, as
# the usage names it, and what it does.
set -g __seenlist_options \
    "-v:follow each time with the record's settings in words" \
    '--sort:list the users most recently seen first' \
    '--iso:show times as 2023-11-15T01:13:20+01:00' \
    '--before DAYS:list only the users not seen for DAYS days, and those never seen' \
    '--since DAYS:list only the users seen in the last DAYS days' \
    '--help:write the usage and exit' \
    '--version:write the version and exit'

# Prints what the word being completed may be: "options file" before the
# user file, "file" there after "--", "options names" between the user file
# and the first name, "names" after "--" there or after the first name; and
# on a second line the user file, if the command line names one. Options are
# read up to the first name, and not after "--"; the first other argument is
# the user file if it can be read, else the first name.
function __seenlist_place
    set -l words (commandline -opc)[2..]
    set -l reading 1
    set -l file
    while set -q words[1]
        set -l word $words[1]
        set -e words[1]
        if test -n "$reading"; and string match -qr -- '^(-v|--.*)$' $word
            test $word = --; and set reading
            # An option's argument is the next word.
            contains -- $word (string replace -rf '^(\S+) [^:]*:.*' '$1' -- $__seenlist_options)
            and set -e words[1]
            continue
        end
        string match -q '~/*' -- $word; and set word $HOME/(string sub -s 3 -- $word)
        if test -z "$file" -a -r "$word" -a ! -d "$word"
            set file $word
        else
            echo names
            echo $file
            return
        end
    end
    if test -n "$file"
        if test -n "$reading"
            echo options names
        else
            echo names
        end
        echo $file
    else if test -n "$reading"
        echo options file
    else
        echo file
    end
end

# True where the word being completed may be $argv[1].
function __seenlist_at
    string match -q -- "*$argv[1]*" (__seenlist_place)[1]
end

# The user names, as seenlist lists them: each up to the tab before its time.
# A name with a tab in it is left out, since fish takes a tab in a
# completion for the start of its description.
function __seenlist_names
    set -l program (commandline -opc)[1]
    string match -q '~/*' -- $program; and set program $HOME/(string sub -s 3 -- $program)
    set -l file (__seenlist_place)[2]
    set -l listed
    if test -z "$file"
        set listed (command $program 2>/dev/null)
    else if test -f "$file"
        # Not a FIFO or a device, which would keep the listing waiting.
        set listed (command $program -- $file 2>/dev/null)
    end
    string replace -r '\t[^\t]*$' '' -- $listed | string match -v -- '*'\t'*' | string match -v ''
end

complete -c seenlist -e
begin
    # Locals, which the matches below set, and the loop leaves as it found.
    set -l option
    set -l argument
    set -l description
    for entry in $__seenlist_options
        string match -rq '^(?<option>[^ :]+)(?: (?<argument>[^:]+))?:(?<description>.*)' -- $entry
        set -l takes
        test -n "$argument"; and set takes -x
        if string match -q -- '--*' $option
            set takes $takes -l (string sub -s 3 -- $option)
        else
            set takes $takes -s (string sub -s 2 -- $option)
        end
        complete -c seenlist -n '__seenlist_at options' $takes -d $description
    end
end
complete -c seenlist -n '__seenlist_at names' -f -a '(__seenlist_names)'
complete -c seenlist -n '__seenlist_at file' -a '(__seenlist_names)'
