#!/bin/sh
# Removes what an install put under ROOT: exactly the files listed in the
# manifest, each named as it goes. ROOT is the prefix, or DESTDIR followed by
# the prefix, as the manifest's paths are (make install writes them so; a
# manifest of CMake's own has no DESTDIR).
# Folders stay, since other software may share them, except the program's
# own (share/doc/soundpeel) once empty. Refuses, removing nothing, when that
# install went elsewhere: to another prefix, or with another DESTDIR or none.
# usage: scripts/uninstall.sh MANIFEST ROOT
set -eu
manifest=$1
# The manifest's paths are absolute, a relative prefix taken from where the
# install ran.
prefix=$(realpath -ms "$2")
[ -f "$manifest" ] || { echo "uninstall: no $manifest: nothing was installed from this build"; exit 1; }

# The manifest has no newline after its last line.
while IFS= read -r file || [ -n "$file" ]; do
    case $file in
    "$prefix"/*) ;;
    *)
        echo "uninstall: the last install went elsewhere ($file), not below $prefix; nothing removed"
        echo "uninstall: give the DESTDIR and PREFIX of that install"
        exit 1
        ;;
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
