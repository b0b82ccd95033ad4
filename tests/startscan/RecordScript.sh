#!/bin/sh
# Test program as a script: writes its arguments after the first, one a line, to the file that
# the first names. The signature block that signing appends is never read: the shell stops at
# the exit.
out="$1"
shift
printf '%s\n' "$@" > "$out.partial" && mv "$out.partial" "$out"
exit 0
