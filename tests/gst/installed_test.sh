#!/bin/sh
# SPDX-License-Identifier: MIT
# The format on the desktop and in GStreamer's own tools, from a staged
# `make install` (PREFIX=/usr under DESTDIR=STAGE):
#   installed_test.sh CASE STAGE BUILD_DIR
# CASE is one of typefind, discoverer, pipelines, transcode, mime,
# applications, thumbnailer, prefix. Each runs in a scratch directory, with
# the plugin found through GST_PLUGIN_PATH and a registry of its own.
set -eu

case_name=$1
stage=$2
build=$3
usr=$stage/usr
zirn=$usr/bin/zirn
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
cd "$scratch"

fail() {
	echo "FAIL ($case_name): $*" >&2
	exit 1
}
# Fails unless the output of a command ($1, its text) holds the text $2.
expect_in() {
	case $1 in
	*"$2"*) ;;
	*) fail "expected '$2' in: $1" ;;
	esac
}

plugins_dir=$stage$(pkg-config --variable=pluginsdir gstreamer-1.0)
[ -f "$plugins_dir/libgstzirn.so" ] || fail "the plugin is not in $plugins_dir"
export GST_PLUGIN_PATH="$plugins_dir"
export GST_REGISTRY="$scratch/registry.bin"

# The demo movie, under a name without an extension: only its bytes say
# what it is.
"$zirn" demo -o demo.zirn
cp demo.zirn movie
"$zirn" frames demo.zirn --format rgb24 -o expected.rgb

to_rgb="decodebin ! videoconvert ! video/x-raw,format=RGB ! filesink"

case $case_name in
typefind)
	expect_in "$(gst-typefind-1.0 movie)" "movie - video/x-zirn, width=(int)320, height=(int)200"
	;;
discoverer)
	out=$(gst-discoverer-1.0 movie)
	for line in "Duration: 0:00:06.000000000" "Seekable: yes" "Width: 320" "Height: 200" \
		"Frame rate: 25/1"; do
		expect_in "$out" "$line"
	done
	;;
pipelines)
	gst-launch-1.0 -q filesrc location=movie ! $to_rgb location=pulled.rgb
	cmp pulled.rgb expected.rgb || fail "filesrc ! decodebin gave other frames than zirn frames"
	gst-launch-1.0 -q fdsrc fd=0 ! $to_rgb location=piped.rgb <movie
	cmp piped.rgb expected.rgb || fail "fdsrc ! decodebin gave other frames than zirn frames"
	cat movie | gst-launch-1.0 -q fdsrc ! $to_rgb location=fifo.rgb
	cmp fifo.rgb expected.rgb || fail "a pipe into fdsrc gave other frames than zirn frames"
	;;
transcode)
	# The README's line, as it stands there.
	cp demo.zirn m.zirn
	gst-launch-1.0 -q filesrc location=m.zirn ! decodebin ! videoconvert ! vp8enc ! webmmux ! \
		filesink location=m.webm
	out=$(gst-discoverer-1.0 m.webm)
	for line in "container #0: WebM" "VP8" "Duration: 0:00:06.000000000" "Width: 320" \
		"Frame rate: 25/1"; do
		expect_in "$out" "$line"
	done
	;;
mime)
	export XDG_DATA_HOME="$scratch/data" XDG_CURRENT_DESKTOP=GNOME
	mkdir -p data/mime/packages
	cp "$usr/share/mime/packages/zirn.xml" data/mime/packages/
	update-mime-database "$XDG_DATA_HOME/mime"
	expect_in "$(gio info -a standard::content-type movie)" "standard::content-type: video/x-zirn"
	expect_in "$(xdg-mime query filetype movie)" "video/x-zirn"
	expect_in "$(xdg-mime query filetype demo.zirn)" "video/x-zirn"
	;;
applications)
	desktop-file-validate "$usr/share/applications/zirn-play.desktop"
	export XDG_DATA_HOME="$scratch/data" XDG_CURRENT_DESKTOP=GNOME
	mkdir -p data/applications
	cp "$usr/share/applications/zirn-play.desktop" data/applications/
	update-desktop-database "$XDG_DATA_HOME/applications"
	expect_in "$(xdg-mime query default video/x-zirn)" "zirn-play.desktop"
	expect_in "$(grep '^Exec=' data/applications/zirn-play.desktop)" "Exec=zirn play %f"
	;;
thumbnailer)
	entry=$usr/share/thumbnailers/zirn.thumbnailer
	[ "$(sed -n 's/^MimeType=//p' "$entry")" = "video/x-zirn;" ] || fail "MimeType in $entry"
	# The Exec line as the thumbnail factory fills it in, the program found
	# on PATH in the staged /usr/bin.
	command=$(sed -n 's/^Exec=//p' "$entry" | sed "s|%s|128|; s|%i|$scratch/movie|; s|%o|$scratch/t.png|")
	PATH="$usr/bin:$PATH" sh -c "$command"
	# The PNG header's width and height, big-endian at bytes 16 and 20.
	size=$(od -An -tu1 -j16 -N8 t.png | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')
	[ "$size" = "128x80" ] || fail "the thumbnail is $size, not 128x80"
	;;
prefix)
	# Any prefix but /usr: PREFIX/lib/gstreamer-1.0, for GST_PLUGIN_PATH.
	DESTDIR="$scratch/opt-stage" cmake --install "$build" --prefix /opt/zirn >/dev/null
	plugin=$scratch/opt-stage/opt/zirn/lib/gstreamer-1.0/libgstzirn.so
	[ -f "$plugin" ] || fail "no plugin at $plugin"
	out=$(GST_PLUGIN_PATH="$(dirname "$plugin")" GST_REGISTRY="$scratch/opt-registry.bin" \
		gst-inspect-1.0 zirn)
	expect_in "$out" "MIT/X11"
	expect_in "$out" "zirndec"
	for f in share/mime/packages/zirn.xml share/thumbnailers/zirn.thumbnailer \
		share/applications/zirn-play.desktop; do
		[ -f "$scratch/opt-stage/opt/zirn/$f" ] || fail "$f is not installed"
	done
	;;
*)
	fail "no such case"
	;;
esac
