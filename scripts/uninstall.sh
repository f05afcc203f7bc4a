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

# The install went to the folder its files share: they lie in more than one
# of its subfolders (bin, share). Below or above that is another install.
# The manifest has no newline after its last line.
root=$(awk '{ n = split($0, part, "/") - 1
              if (NR == 1) { common = n; for (i = 1; i <= n; i++) c[i] = part[i] }
              for (i = 1; i <= common && i <= n && part[i] == c[i]; i++) ;
              common = i - 1 }
            END { for (i = 2; i <= common; i++) printf "/%s", c[i]; if (common < 2) printf "/"; print "" }' "$manifest")
if [ "$root" != "$prefix" ]; then
    echo "uninstall: the last install went to $root, not $prefix; nothing removed"
    echo "uninstall: give the DESTDIR and PREFIX of that install"
    exit 1
fi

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
