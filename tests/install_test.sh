#!/usr/bin/env bash
# Installs korvant into a scratch prefix and checks what users get: the program, its manual
# page (rendered without warnings), its bash completion; then the Debian package: its files,
# a stripped binary, computed dependencies, one version everywhere and lintian's verdict.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install and package: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/korvant" || fail "no program"
man_page="$scratch/prefix/share/man/man1/korvant.1.gz"
test -f "$man_page" || fail "no gzipped manual page"
"$scratch/prefix/bin/korvant" --help | head -1 | grep -qx "Usage: korvant \[OPTION\]\.\.\. FILE\.\.\." ||
  fail "--help does not begin with its usage line"
warnings=$(zcat "$man_page" | groff -ww -z -man 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
MANWIDTH=80 man -l "$man_page" 2>&1 >/dev/null | (! grep .) || fail "man warns"
completion="$scratch/prefix/share/bash-completion/completions/korvant"
test -f "$completion" || fail "no completion"
bash --norc --noprofile -c '. "$1" && complete -p korvant' - "$completion" | grep -q "_korvant" ||
  fail "the completion does not load"
# A plain install leaves the Debian package's own files to the package.
test ! -e "$scratch/prefix/share/doc/korvant" || fail "a plain install has Debian's documents"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/korvant_*.deb)
listing=$(dpkg-deb -c "$deb")
for file in usr/bin/korvant usr/share/man/man1/korvant.1.gz \
  usr/share/bash-completion/completions/korvant usr/share/doc/korvant/copyright \
  usr/share/doc/korvant/changelog.Debian.gz; do
  echo "$listing" | grep -q " \./$file$" || fail "the package lacks /$file"
done
dpkg-deb -x "$deb" "$scratch/root"
readelf -S "$scratch/root/usr/bin/korvant" | grep -q -e "\.symtab" -e "\.debug_" &&
  fail "the packaged binary is not stripped"
grep -q "^License: Expat$" "$scratch/root/usr/share/doc/korvant/copyright" ||
  fail "the copyright file names no licence"
dpkg-deb -f "$deb" Depends | grep -q "libc6 (>= " || fail "Depends was not computed"
dpkg-deb -f "$deb" Description | sed -n 2p | grep -q . || fail "no extended description"

# One version: the program's, the package's (with its Debian revision), the changelog's and
# the manual page's.
version=$("$scratch/root/usr/bin/korvant" --version | sed -n 's/^korvant //p')
[ "$version" = 1.0 ] || fail "--version says '$version'"
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "the package is not $version-1"
zcat "$scratch/root/usr/share/doc/korvant/changelog.Debian.gz" | head -1 |
  grep -q "^korvant ($version-1) " || fail "the changelog is not of $version-1"
head -1 "$source_dir/docs/korvant.1" | grep -q "\"korvant $version\"" ||
  fail "the manual page is not of $version"
"$scratch/root/usr/bin/korvant" --version | grep -q "^License MIT" || fail "--version names no licence"

lintian --fail-on error,warning "$deb" || fail "lintian finds fault with the package"
echo "install and package: ok"
