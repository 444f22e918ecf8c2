# SPDX-License-Identifier: Apache-2.0
# Entry points for people: `make`, `make test`, `make demo`, `make bench`, `make fuzz`,
# `make install`, `make deb`.
BUILD     ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
IMAGE     ?=
PREFIX    ?= /usr/local
FUZZ_BUILD ?= build-fuzz
DEB_BUILD ?= build-deb
FUZZ_SECONDS ?= 60
WASM_BUILD ?= build-wasm
WASM_SIMD_BUILD ?= build-wasm-simd
# CI treats warnings as errors.
CMAKE_FLAGS ?= $(if $(TAV_CI),-DTAV_WERROR=ON)

.PHONY: all deps deps-desktop deps-python build test test-plain test-asan test-tsan demo bench fuzz install deb deb-check \
	clean

all: build

deps:
	@bash tools/install-deps.sh

# What the desktop's pieces (desktop/) and the Python module (python/) and their tests need
# besides.
deps-desktop:
	@TAV_DEPS_DESKTOP=1 bash tools/install-deps.sh

deps-python:
	@TAV_DEPS_PYTHON=1 bash tools/install-deps.sh

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# The Release build also builds and tests the desktop's pieces and the Python module (CTest
# labels desktop, python): asked for, not left to what the build finds.
test: deps-desktop deps-python build
	cmake -S . -B $(BUILD) -DTAV_DESKTOP=ON -DTAV_PYTHON=ON >/dev/null && cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-web
	$(MAKE) --no-print-directory test-plain
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan

# The same suite with every fast path switched off: the plain code, which defines the results,
# end to end.
test-plain: build
	cd $(BUILD) && TAV_FORCE_SCALAR=1 ctest --output-on-failure -j $(JOBS)

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_SANITIZE=ON -DTAV_BUILD_BENCH=OFF -DTAV_DESKTOP=OFF -DTAV_PYTHON=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The unit and end-to-end tests under ThreadSanitizer, with more threads than a small machine
# has cores, so that the parallel paths interleave; any report fails the test that made it.
# Left out: the exhaustive one-thread sweeps (every colour triple, every transform input, every
# damaged byte) and the one-thread decodes of pictures a million samples wide, which take most
# of the time here and which the other three runs cover.
TSAN_SKIP ?= CheckKernels\.ColorEvery|DctReference\.|DamageSweep\.|OutputSafety\.AFormatThatCannotHold
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_TSAN=ON -DTAV_BUILD_BENCH=OFF -DTAV_DESKTOP=OFF -DTAV_PYTHON=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && OMP_NUM_THREADS=4 TSAN_OPTIONS=halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -E '$(TSAN_SKIP)'

# Only what the demo runs: the program and two small tools.
demo: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target tav test_picture picture_compare
	@bash tools/demo.sh $(BUILD) "$(IMAGE)"

bench: build
	$(BUILD)/tav_bench

# The program, tav-info, the library, its header, manual pages and package files under
# PREFIX (DESTDIR, if set, is put in front of every path, as for staged installs).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages libtav0, libtav-dev, tav-tools, tav-pixbuf-loader, tav-qt6-plugin and
# python3-tav of the same files under /usr, written into $(DEB_BUILD): a build of its own, configured for /usr and with the
# hardening flags Debian builds with.
deb: deps deps-desktop deps-python
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DTAV_DEBIAN_PACKAGE=ON -DTAV_PYTHON=ON -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF -DTAV_DESKTOP=ON \
	  "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
	  "-DCMAKE_C_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now" \
	  "-DCMAKE_MODULE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now" $(CMAKE_FLAGS)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

# The six packages checked by Debian's lintian (any error fails), then unpacked together:
# their contents, the dependencies between them, and the packaged programs on the packaged
# library coding as the build's tav does.
deb-check: deb
	@command -v lintian >/dev/null 2>&1 || bash tools/install-deps.sh lintian
	lintian --fail-on error --display-info $(DEB_BUILD)/libtav0_*.deb $(DEB_BUILD)/libtav-dev_*.deb \
	  $(DEB_BUILD)/tav-tools_*.deb $(DEB_BUILD)/tav-pixbuf-loader_*.deb $(DEB_BUILD)/tav-qt6-plugin_*.deb \
	  $(DEB_BUILD)/python3-tav_*.deb
	bash tests/deb_test.sh $(DEB_BUILD) $$(sed -n 's/^project(tav VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# Each fuzz target for FUZZ_SECONDS (clang, libFuzzer, ASan and UBSan); fails on any finding.
fuzz:
	@bash tools/install-fuzz-deps.sh
	cmake -S . -B $(FUZZ_BUILD) -DTAV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_DESKTOP=OFF -DTAV_PYTHON=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash tools/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The web: the library as WebAssembly, plain and SIMD128, into web/dist (emscripten, in builds
# of their own, apart from the native and sanitizer builds), beside the JavaScript package,
# <tav-img> and the page of web/.
.PHONY: web test-web
web:
	@TAV_DEPS_WEB=1 bash tools/install-deps.sh
	emcmake cmake -S web/wasm -B $(WASM_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(WASM_BUILD) -j $(JOBS)
	emcmake cmake -S web/wasm -B $(WASM_SIMD_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAV_WASM_SIMD=ON $(CMAKE_FLAGS)
	cmake --build $(WASM_SIMD_BUILD) -j $(JOBS)
	@echo "The page is built. Serve web/ with any static server, for example:"
	@echo "  python3 -m http.server --directory web 8000"
	@echo "and open http://localhost:8000/"

# The package's tests in Node (both builds against the program, byte for byte) and in headless
# Chromium (the page and <tav-img>), with the development dependencies of web/package-lock.json.
test-web: build web
	cd web && npm ci --no-audit --no-fund --loglevel=error
	cd web && TAV_BINARY="$(abspath $(BUILD))/tav" npm test

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) $(WASM_BUILD) \
	  $(WASM_SIMD_BUILD) web/dist web/node_modules
