#!/usr/bin/env bash
# Every option that `ferrolock --help` lists is described in its manual page.
#   man-page-options.sh FERROLOCK MAN_PAGE_SOURCE
set -euo pipefail
options=$("$1" --help | grep -oE -- '(^|[ ,\[|])--?[a-z][a-z0-9-]*' | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u)
[[ -n $options ]] || { echo "no options found in --help" >&2; exit 1; }
# In roff source a minus sign is written \-.
page=$(sed 's/\\-/-/g' "$2")
missing=0
for option in $options; do
    if ! grep -qE -- "(^|[^a-z-])$option([^a-z0-9-]|$)" <<< "$page"; then
        echo "$2 does not describe $option" >&2
        missing=1
    fi
done
exit $missing
