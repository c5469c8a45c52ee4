# SPDX-License-Identifier: MIT
# The two commands of the README's Quick start, and the ones behind them.
#   make demo   install what is missing, build, write the demo movie, play it
#   make test   build normally and with ASan+UBSan, run every test; replay
#               the fuzz seeds and regression inputs and fuzz 30 s a target;
#               run libzirn's thread test under ThreadSanitizer
#   make fuzz   fuzz every target for FUZZ_SECONDS (in parallel); the corpora
#               grow under $(FUZZ_BUILD)/fuzz/work/
#   make bench  build the benchmarks as zirnplay ships (assertions on) and
#               run them on one core: the frame cases, the real clips beside
#               ffmpeg's decoders (bench/clips.sh makes the clips once), then
#               the peak memory of playing a 1920x1080 movie, what zirn
#               costs and makes (bench/tool.sh), zirn play's seeks and
#               memory on a 10-minute 640x480 movie, libzirn's C API against
#               the core and its seeks, the encoder against other formats
#               (bench/encode.sh), --quantize against one palette for a
#               whole clip (bench/quantize.sh), and the web build's sizes and
#               decode speed against the native core (bench/web.sh)
#   make web    the viewer page: the decoder in WebAssembly (Debian's
#               emscripten, zlib from its Debian source package) in
#               $(WEB_BUILD)/, a static folder and one self-contained HTML file
#   make install  build and install the programs into $(PREFIX)/bin (with
#               their manual pages and zirn's bash completion), libzirn
#               (library, zirn.h, zirn.pc) into $(PREFIX)/lib and include, the
#               GStreamer plugin and the desktop files (README: Desktop and
#               GStreamer), under $(DESTDIR) when that is given (for packaging)

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
WEB_BUILD  ?= build-web
BENCH_ARGS ?= --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
	--benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
# What zirnplay ships as, and what the benchmarks measure: -O3 decodes
# type-13 blocks 8-25 % faster than -O2 here (bench/README.md).
CMAKE_TYPE ?= Release
# The core the benchmarks run on, alone, so that the load of the machine's
# other cores moves them less.
BENCH_CPU  ?= 1
CLIP_DIR   ?= $(BENCH_BUILD)/clips
# The sizes of the encoder's comparison with other formats. The peers' figures
# are kept once computed; the first run at 1280x720 takes hours, nearly all of
# it img2webp: make bench ENCODE_SIZES="320x200 1280x720" for the full set.
ENCODE_SIZES ?= 320x200
# Another build's zirn for bench/quantize.sh to set --quantize against, e.g.
# an older commit's: make bench BASE_ZIRN=/tmp/zirn-old/build/tools/zirn
BASE_ZIRN  ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

# Debian packages needed to build and to run the tests. libc6-dbg names the
# dynamic loader's functions in sanitizer reports: the GStreamer tests leave
# out GLib's allocation at load time by its caller, _dl_init.
BUILD_DEPS = g++ make cmake pkg-config libsdl1.2-dev zlib1g-dev libx11-dev libcli11-dev \
	libspng-dev libgif-dev nlohmann-json3-dev libdeflate-dev libzopfli-dev libimagequant-dev \
	help2man
TEST_DEPS  = googletest libgtest-dev clang libclang-rt-14-dev xvfb xdotool \
	gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
	gstreamer1.0-plugins-base-apps desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin \
	libsdl2-dev abigail-tools libc6-dbg
# What the GStreamer plugin builds on: installed by make test and make install
# (make demo builds without it).
GST_DEPS   = libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
# The web build (emscripten's Node, dpkg-dev to unpack zlib's source package)
# and its tests in headless Chromium.
WEB_DEPS   = emscripten nodejs dpkg-dev python3 chromium
FUZZ_TARGETS = player block zlib infocheck encode input capi limits
BENCH_DEPS = libbenchmark-dev time ffmpeg libavcodec-dev libavformat-dev gifsicle libwebp-dev \
	xvfb xdotool ukui-wallpapers gstreamer1.0-tools gstreamer1.0-plugins-base

.PHONY: all deps gst-deps test-deps web-deps build build-asan build-fuzz build-tsan build-bench web demo \
	install test fuzz bench clean

all: build

deps:
	@sh scripts/deps.sh $(BUILD_DEPS)

gst-deps:
	@sh scripts/deps.sh $(GST_DEPS)

test-deps: deps gst-deps
	@sh scripts/deps.sh $(TEST_DEPS)

web-deps:
	@sh scripts/deps.sh $(WEB_DEPS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DZIRN_WEB_BUILD=$(abspath $(WEB_BUILD))
	cmake --build $(BUILD) -j $(JOBS)

build-asan: test-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZIRN_SANITIZE=ON -DZIRN_WEB_BUILD=$(abspath $(WEB_BUILD))
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The libFuzzer targets, with clang, ASan and UBSan (fuzz/).
build-fuzz: test-deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRN_FUZZ=ON \
		-DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER=clang++ -DZIRN_WEB_BUILD=$(abspath $(WEB_BUILD))
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# libzirn, the movie writer and the test of decoders on many threads, with
# ThreadSanitizer; nothing else is built there.
build-tsan: test-deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRN_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target capi_threads_test

fuzz: build-fuzz
	@pids=""; status=0; \
	for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/fuzz/work/$$t; \
		sh fuzz/run-fuzzer.sh fuzz $(FUZZ_BUILD)/fuzz/fuzz_$$t $(FUZZ_SECONDS) \
			$(FUZZ_BUILD)/fuzz/work/$$t $(FUZZ_BUILD)/fuzz/seeds/$$t fuzz/regressions/$$t \
			>$(FUZZ_BUILD)/fuzz/work/$$t/summary 2>&1 & pids="$$pids $$!"; \
	done; \
	for p in $$pids; do wait $$p || status=1; done; \
	for t in $(FUZZ_TARGETS); do sed "s|^|$$t: |" $(FUZZ_BUILD)/fuzz/work/$$t/summary; done; \
	exit $$status

build-bench: deps gst-deps
	@sh scripts/deps.sh $(BENCH_DEPS)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DZIRN_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target zirn-bench zirn-bench-movie zirnplay \
		zirn-bench-clip zirn-bench-clips zirn zirn-bench-tool zirn-bench-encode \
		zirn-bench-webp-frames zirn-bench-seek zirn-bench-capi gstzirn zirn-bench-gst-seek zirn-bench-hostile \
		zirn-bench-png-peak

# Repetitions run in random order, so that the load of a shared machine
# falls on every case alike; the table at the end gives each case's fastest
# repetition and its ratio to the limits measured in the same run.
bench: build-bench web
	taskset -c $(BENCH_CPU) $(BENCH_BUILD)/bench/zirn-bench $(BENCH_ARGS)
	sh bench/clips.sh $(BENCH_BUILD) $(CLIP_DIR)
	taskset -c $(BENCH_CPU) $(BENCH_BUILD)/bench/zirn-bench-clips $(CLIP_DIR) $(BENCH_ARGS)
	sh bench/memory.sh $(BENCH_BUILD)
	sh bench/tool.sh $(BENCH_BUILD)
	$(BENCH_BUILD)/bench/zirn-bench-seek
	[ -s $(BENCH_BUILD)/seek.zirn ] || $(BENCH_BUILD)/bench/zirn-bench-seek --write-movie $(BENCH_BUILD)/seek.zirn
	taskset -c $(BENCH_CPU) $(BENCH_BUILD)/bench/zirn-bench-capi --seek $(BENCH_BUILD)/seek.zirn \
		$(BENCH_BUILD)/seek.zirn $(CLIP_DIR)/*.zirn
	[ -s $(BENCH_BUILD)/seek-nokey.zirn ] || \
		$(BENCH_BUILD)/bench/zirn-bench-seek --write-movie $(BENCH_BUILD)/seek-nokey.zirn --no-keyframes
	taskset -c $(BENCH_CPU) $(BENCH_BUILD)/bench/zirn-bench-capi --seek $(BENCH_BUILD)/seek-nokey.zirn
	$(BENCH_BUILD)/tools/zirn demo -o $(BENCH_BUILD)/demo.zirn
	sh bench/keyframes.sh $(BENCH_BUILD) $(CLIP_DIR)/*.encode.zirn $(BENCH_BUILD)/demo.zirn
	sh bench/play_memory.sh $(BENCH_BUILD)
	sh bench/encode.sh $(BENCH_BUILD) "$(ENCODE_SIZES)"
	BASE_ZIRN="$(BASE_ZIRN)" sh bench/quantize.sh $(BENCH_BUILD) $(BENCH_BUILD)/quantize
	sh bench/gst.sh $(BENCH_BUILD)
	BENCH_CPU=$(BENCH_CPU) sh bench/web.sh $(BENCH_BUILD)/tools/zirn $(WEB_BUILD) $(BENCH_BUILD)/web \
		$(CLIP_DIR)
	sh bench/limits.sh $(BENCH_BUILD) $(BASE_ZIRN)

web: web-deps
	$(MAKE) -f web/Makefile OUT=$(WEB_BUILD) JOBS=$(JOBS) -j $(JOBS)

demo: build
	@sh scripts/demo.sh $(BUILD)/tools/zirn $(BUILD)/zirnplay $(BUILD)

# Installed into the system itself (no DESTDIR), the desktop's caches of
# file types and programs are brought up to date at once.
install: gst-deps
	@$(MAKE) --no-print-directory build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ]; then \
		if command -v update-mime-database >/dev/null; then \
			update-mime-database "$(PREFIX)/share/mime"; fi; \
		if command -v update-desktop-database >/dev/null; then \
			update-desktop-database "$(PREFIX)/share/applications"; fi; \
	fi

# The web build comes first: the page and seed tests of both ctest runs
# load it.
test: test-deps web build build-asan build-fuzz build-tsan
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	ctest --test-dir $(TSAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(WEB_BUILD)
