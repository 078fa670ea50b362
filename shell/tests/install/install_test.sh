#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR, prefix /usr) and checks that the freedesktop
# tools find the program, its entry, its icons and the archive types it opens.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
share=$stage/usr/share
entry=$share/applications/veskar.desktop

[ -x "$stage/usr/bin/veskar" ] || fail "no program in bin"
[ -x "$stage/usr/libexec/veskar/veskar-window" ] || fail "no window program in libexec"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx 'Exec=/usr/bin/veskar %f' "$entry" || fail "Exec does not name the installed program: $(grep ^Exec "$entry")"
for size in 32x32 128x128 512x512; do
  [ -f "$share/icons/hicolor/$size/apps/veskar.png" ] || fail "no $size icon"
done
[ -f "$share/mime/packages/veskar-archives.xml" ] || fail "no MIME package"
# Nothing outside the staging folder's prefix.
[ -z "$(find "$stage" -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "files outside the prefix"

# The tools that file managers rely on read the staged entry too.
update-desktop-database "$share/applications" 2>/dev/null
grep -q "^application/zip=.*veskar.desktop" "$share/applications/mimeinfo.cache" || fail "ZIP not in mimeinfo.cache"

# Installed under a prefix, without DESTDIR: the caches are refreshed by the install itself, and GIO
# (what file managers ask) offers Veskar for the archive types.
prefix=$stage/live
cmake --install "$build" --prefix "$prefix" >/dev/null
live=$prefix/share
grep -qx "Exec=$prefix/bin/veskar %f" "$live/applications/veskar.desktop" || fail "Exec under the prefix"
for type in application/zip application/x-7z-compressed application/vnd.rar application/x-compressed-tar \
  application/gzip application/x-bzip application/x-xz; do
  grep -q "^$type=.*veskar.desktop" "$live/applications/mimeinfo.cache" || fail "$type not in mimeinfo.cache"
done
grep -q '^application/warc$' "$live/mime/types" || fail "application/warc not in the MIME database"
home=$(mktemp -d -p "$stage")
offered=$(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/none" XDG_DATA_DIRS="$live:/usr/share" \
  gio mime application/zip 2>&1)
grep -q "veskar.desktop" <<<"$offered" || fail "GIO does not offer Veskar for ZIP: $offered"
echo "install layout: ok"
