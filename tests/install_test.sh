#!/usr/bin/env bash
# Installs korvant into a scratch prefix and checks what users get: the program, its manual
# page (rendered without warnings), its bash completion and the Debian package's file list.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/korvant"
test -f "$scratch/prefix/share/man/man1/korvant.1"
"$scratch/prefix/bin/korvant" --help | grep -q "Correct Usage: KORVANT Filename"
warnings=$(groff -ww -z -man "$scratch/prefix/share/man/man1/korvant.1" 2>&1)
[ -z "$warnings" ] || { echo "groff: $warnings"; exit 1; }
MANWIDTH=80 man -l "$scratch/prefix/share/man/man1/korvant.1" 2>&1 >/dev/null | (! grep .)
completion="$scratch/prefix/share/bash-completion/completions/korvant"
test -f "$completion"
bash --norc --noprofile -c '. "$1" && complete -p korvant' - "$completion" | grep -q "_korvant"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/korvant_*.deb)
listing=$(dpkg-deb -c "$deb")
echo "$listing" | grep -q " ./usr/bin/korvant$"
echo "$listing" | grep -q " ./usr/share/man/man1/korvant.1$"
echo "$listing" | grep -q " ./usr/share/bash-completion/completions/korvant$"
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/korvant" --version | grep -q "KORVANT Program. \[Version 1.0\]"
echo "install and package: ok"
