#!/bin/sh
# SPDX-License-Identifier: MIT
# Unpacks the C sources of the zlib that this Debian system ships into
# DIR/zlib (the web build compiles them to WebAssembly), fetched with
# `apt-get source` through a source list of the build's own, so that the
# system's apt configuration is left alone. The version is the one of the
# installed zlib1g, so that the page inflates exactly as the native programs
# do; apt checks the files against the archive's signed index, and the
# unpacked zlib.h must say the same version.
#   sh web/zlib-source.sh DIR
set -eu

mkdir -p "$1"
dir=$(cd "$1" && pwd)
want=$(dpkg-query -W -f='${source:Version}' zlib1g)
upstream=$(echo "$want" | sed -e 's/^[0-9]*://' -e 's/[.+~]dfsg.*//' -e 's/-[^-]*$//')
if [ -f "$dir/zlib/debian-version" ] && [ "$(cat "$dir/zlib/debian-version")" = "$want" ]; then
	exit 0
fi

apt_dir=$dir/zlib-apt
rm -rf "$apt_dir" "$dir/zlib"
mkdir -p "$apt_dir/sources.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/unpack"

# The archives the system installs from (a security update of zlib1g comes
# from the security archive), as source entries.
found=""
for f in /etc/apt/sources.list.d/*.sources; do
	[ -f "$f" ] || continue
	sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.d/$(basename "$f")"
	found=yes
done
if [ -f /etc/apt/sources.list ]; then
	sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.d/system.list"
	[ -s "$apt_dir/sources.d/system.list" ] && found=yes
fi
if [ -z "$found" ]; then
	echo "error: no apt sources in /etc/apt to fetch zlib's sources from" >&2
	exit 1
fi

set -- -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.d" \
	-o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
[ "$(id -u)" -eq 0 ] && set -- "$@" -o APT::Sandbox::User=root
echo "fetching the sources of zlib $want"
apt-get "$@" update >"$apt_dir/update.log" 2>&1 || {
	cat "$apt_dir/update.log" >&2
	echo "error: apt-get update of the source indexes failed" >&2
	exit 1
}
# The installed version's sources, or else another Debian revision of the
# same upstream release (a mirror may not serve the security archive's pool).
versions=$(apt-cache "$@" showsrc zlib 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
fetched=""
for v in "$want" $versions; do
	case "$v" in
	"$want" | *:"$upstream".dfsg-* | "$upstream".dfsg-* | *:"$upstream"-* | "$upstream"-*) ;;
	*) continue ;;
	esac
	if (cd "$apt_dir/unpack" && apt-get "$@" source "zlib=$v") >>"$apt_dir/source.log" 2>&1; then
		fetched=$v
		break
	fi
	rm -rf "$apt_dir/unpack" && mkdir -p "$apt_dir/unpack"
done
if [ -z "$fetched" ]; then
	cat "$apt_dir/source.log" >&2
	echo "error: apt-get source could not fetch zlib $upstream (it needs dpkg-dev)" >&2
	exit 1
fi

src=$(find "$apt_dir/unpack" -mindepth 1 -maxdepth 1 -type d -name 'zlib-*' | head -n 1)
got=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
if [ "$got" != "$upstream" ]; then
	echo "error: $src/zlib.h is zlib $got, not $upstream" >&2
	exit 1
fi
mv "$src" "$dir/zlib"
echo "$want" >"$dir/zlib/debian-version"
echo "$fetched" >"$dir/zlib/source-version"
rm -rf "$apt_dir"
echo "zlib $got (Debian $fetched; the system has $want) unpacked into $dir/zlib"
