#!/bin/sh
# icon.sh ICO SIZE OUT: the ICO file's picture of SIZE pixels as a PNG with
# alpha, taken from its last (deepest) entry of that size.
set -e
index=$(identify -format '%p %w\n' "$1" | awk -v size="$2" '$2 == size { i = $1 } END { print i }')
[ -n "$index" ] || { echo "icon.sh: $1 has no ${2}x$2 picture" >&2; exit 1; }
convert "$1[$index]" "PNG32:$3"
