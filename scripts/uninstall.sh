#!/bin/sh
# Removes what an install put under PREFIX: exactly the files CMake listed in
# its install manifest, each named as it goes.
# Folders stay, since other software may share them, except the program's
# own (share/doc/soundpeel) once empty. Refuses, removing nothing, when that
# install went to another prefix.
# usage: scripts/uninstall.sh MANIFEST PREFIX
set -eu
manifest=$1
# CMake writes absolute paths, a relative prefix taken from where it ran.
prefix=$(realpath -ms "$2")
[ -f "$manifest" ] || { echo "uninstall: no $manifest: nothing was installed from this build"; exit 1; }

# The manifest has no newline after its last line.
while IFS= read -r file || [ -n "$file" ]; do
    case $file in
    "$prefix"/*) ;;
    *) echo "uninstall: the last install went elsewhere ($file); nothing removed"; exit 1 ;;
    esac
done <"$manifest"

while IFS= read -r file || [ -n "$file" ]; do
    if [ -e "$file" ] || [ -L "$file" ]; then
        rm -f "$file"
        echo "Removed $file"
        folder=$(dirname "$file")
        case $folder in
        */soundpeel) rmdir "$folder" 2>/dev/null && echo "Removed $folder/" ;;
        esac
    else
        echo "Already gone: $file"
    fi
done <"$manifest"
