#!/bin/sh
# Removes what scripts/install.sh put under PREFIX, below DESTDIR when one is
# given: exactly the files named in the list that install kept there
# (share/soundpeel/install_manifest.txt under PREFIX), each named as it goes,
# then that list. The build is not needed. Folders stay, since other software
# may share them, except the program's own (share/doc/soundpeel,
# share/soundpeel) once empty. Where there is no such list, nothing was
# installed there with these PREFIX and DESTDIR: nothing is removed.
# usage: scripts/uninstall.sh PREFIX [DESTDIR]
set -eu
# A relative PREFIX or DESTDIR is taken from where the uninstall runs, as
# scripts/install.sh takes it.
prefix=$(realpath -ms "$1")
destdir=${2:+$(realpath -ms "$2")}
root=$destdir${prefix%/}
manifest=$root/share/soundpeel/install_manifest.txt
if [ ! -f "$manifest" ]; then
    echo "uninstall: no $manifest: soundpeel was not installed with PREFIX=$1${2:+ DESTDIR=$2}; nothing removed"
    echo "uninstall: give the PREFIX and DESTDIR of that install"
    exit 1
fi
# The list's paths lie below the root, and nothing else is removed.
if grep -qE '^/|(^|/)\.\.(/|$)|^$' "$manifest"; then
    echo "uninstall: $manifest names a path outside $root; nothing removed"
    exit 1
fi

removed() {
    echo "Removed $1"
}
while IFS= read -r file; do
    if [ -e "$root/$file" ] || [ -L "$root/$file" ]; then
        rm -f "$root/$file"
        removed "$root/$file"
    else
        echo "Already gone: $root/$file"
    fi
done <"$manifest"
rm -f "$manifest"
removed "$manifest"
for folder in "$root/share/doc/soundpeel" "$root/share/soundpeel"; do
    if [ -d "$folder" ] && rmdir "$folder" 2>/dev/null; then removed "$folder/"; fi
done
