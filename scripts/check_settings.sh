#!/bin/sh
# Fails when a folder of the server reads a ZEL_* setting anywhere but in
# the settings table (platform/zelsettings.cpp): a key named in a string
# literal, or any environment read. Everything else asks the table by its
# KovSetting, so the table stays the one list of settings, their types and
# their defaults. A line that names a key without reading it (a variable
# the server hands to a program it starts) follows a comment line with the
# words "settings-check: not read here".
#   scripts/check_settings.sh [SOURCE_DIR]
src=${1:-$(dirname "$0")/..}
cd "$src" || exit 2
folders="platform wire server db request storage catalog content distribution services programs client include"
files=$(grep -rlE '"(ZEL|ZELSOCK|ZELHOLM)_[A-Z0-9_]*"|getenv[[:space:]]*\(' \
            --include='*.c' --include='*.cpp' --include='*.h' $folders 2>/dev/null |
        grep -v '^platform/zelsettings\.cpp$')
found=$(for f in $files; do
    awk -v f="$f" '
        /"(ZEL|ZELSOCK|ZELHOLM)_[A-Z0-9_]*"|getenv[[:space:]]*\(/ &&
            prev !~ /settings-check: not read here/ { print f ":" FNR ": " $0 }
        { prev = $0 }' "$f"
done)
if [ -n "$found" ]; then
    echo "Settings read outside platform/zelsettings.cpp (add them to its table):"
    echo "$found"
    exit 1
fi
echo "Every setting of the server's folders is read through the settings table."
