#!/bin/sh
# make-man.sh HELP2MAN PROGRAM DESCRIPTION OUTPUT: the manual page of PROGRAM from its --help
# and --version. For zepho7ctl a COMMANDS section adds each command's own help.
set -eu
help2man=$1 program=$2 description=$3 output=$4
include=$output.include
: >"$include"
if [ "$(basename "$program")" = zepho7ctl ]; then
  echo "[COMMANDS]" >>"$include"
  for command in $("$program" --help | awk '$1 == "zepho7ctl" && $2 ~ /^[a-z]/ && !seen[$2]++ {print $2}'); do
    printf '.SS %s\n.nf\n' "$command" >>"$include"
    # Preformatted: backslashes and leading dots or quotes escaped for roff.
    "$program" help "$command" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" >>"$include"
    printf '.fi\n' >>"$include"
  done
fi
set -- --no-info --name="$description" --output="$output.tmp"
[ -s "$include" ] && set -- "$@" --include="$include"
"$help2man" "$@" "$program"
rm -f "$include"
mv "$output.tmp" "$output"
