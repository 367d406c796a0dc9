#!/bin/sh
# Every message of fbinst and cmd (_("...") in their sources) has a
# translation in tools/po/zh_CN.po that is neither missing, empty nor fuzzy,
# and whose printf formats fit the English ones.
set -e
src=$1
po="$src/tools/po/zh_CN.po"
pot=$(mktemp)
trap 'rm -f "$pot"' EXIT
xgettext --keyword=_ --language=C++ --from-code=UTF-8 -o "$pot" "$src"/tools/fbinst/*.cpp "$src"/tools/cmd/*.cpp
sed -i 's/charset=CHARSET/charset=UTF-8/' "$pot"
msgcmp "$po" "$pot"
msgfmt --check -o /dev/null "$po"
