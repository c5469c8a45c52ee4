# The two commands of the README's Quick start, and the ones behind them.
#   make demo   install what is missing, build, write the demo movie, play it
#   make test   build normally and with ASan+UBSan, run every test

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_TYPE ?= RelWithDebInfo

# Debian packages needed to build and to run the tests.
BUILD_DEPS = g++ make cmake pkg-config libsdl1.2-dev zlib1g-dev
TEST_DEPS  = googletest libgtest-dev

.PHONY: all deps test-deps build build-asan demo test clean

all: build

deps:
	@sh scripts/deps.sh $(BUILD_DEPS)

test-deps: deps
	@sh scripts/deps.sh $(TEST_DEPS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: test-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZIRN_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

demo: build
	$(BUILD)/tools/zirn-demo $(BUILD)/demo.zirn
	@cd $(BUILD) && if [ -n "$${DISPLAY:-}" ]; then \
		./zirnplay demo.zirn; \
	else \
		echo "no display (DISPLAY is not set): playing with SDL's dummy video driver, nothing is shown"; \
		SDL_VIDEODRIVER=dummy ./zirnplay demo.zirn; \
	fi
	@echo "played $(BUILD)/demo.zirn; the log is $(abspath $(BUILD))/player.txt"

test: test-deps build build-asan
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
