# KORVAN Tavro Veltrin: the two everyday commands are `make run` and `make test`.
BUILD_DIR      ?= build
PACKAGE_DIR    ?= build-package
# The Windows cross build, its third-party libraries (made once) and its packaged form.
WINDOWS_BUILD_DIR   ?= build-windows
WINDOWS_DEPS_DIR    ?= build-windows-deps
WINDOWS_PACKAGE_DIR ?= build-windows-package
BENCH_DIR      ?= build-bench
# `make bench BENCH_FLAGS=--full` measures at the goals' sizes; --only=bot,update,page,idle picks areas.
BENCH_FLAGS    ?=
JOBS           ?= $(shell nproc)
CMAKE_BUILD_TYPE ?= Debug

# Build settings, passed on to CMake's cache variables of the same names.
PANEL_APP_VERSION  ?=
DEFAULT_PANEL_HOST ?=
PANEL_SITE_URL     ?=
TELEMETRY_URL      ?=
TELEMETRY_SECRET   ?=
PANEL_UPDATE_PUBLIC_KEY ?=
# A release package (make package*) without the key stops at configure unless this is 1.
PANEL_UNSIGNED_UPDATES ?=

SETTINGS := $(if $(PANEL_APP_VERSION),-DPANEL_APP_VERSION="$(PANEL_APP_VERSION)") \
            $(if $(DEFAULT_PANEL_HOST),-DDEFAULT_PANEL_HOST="$(DEFAULT_PANEL_HOST)") \
            $(if $(PANEL_SITE_URL),-DPANEL_SITE_URL="$(PANEL_SITE_URL)") \
            $(if $(TELEMETRY_URL),-DTELEMETRY_URL="$(TELEMETRY_URL)") \
            $(if $(TELEMETRY_SECRET),-DTELEMETRY_SECRET="$(TELEMETRY_SECRET)") \
            $(if $(PANEL_UPDATE_PUBLIC_KEY),-DPANEL_UPDATE_PUBLIC_KEY="$(PANEL_UPDATE_PUBLIC_KEY)")

# Given to every configure of a release package's build folder, so a value never lingers there.
RELEASE := -DKORVAN_RELEASE_PACKAGE=ON -DPANEL_UNSIGNED_UPDATES=$(if $(filter 1,$(PANEL_UNSIGNED_UPDATES)),ON,OFF)

WERROR := $(if $(CI),-DKORVAN_WERROR=ON,)

# ccache, when present, lets several checkouts of the tree share compiled objects.
CCACHE   := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE),)
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: deps build run test test-linux test-windows test-hog bench package package-onefile package-deb windows windows-deps package-windows package-windows-onefile format clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) $(WERROR) $(LAUNCHER) $(SETTINGS) > /dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-panel $(BUILD_DIR)

# Both suites, one after the other: the Linux one, then the Windows one under Wine (the two
# share the machine's displays and would disturb each other's windows if run together).
test: test-linux
	@$(MAKE) --no-print-directory test-windows

test-linux: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-windows: windows
	@bash scripts/test-windows $(WINDOWS_BUILD_DIR) -j $(JOBS)

# The Linux suite with a CPU hog beside it (scripts/with-cpu-hog: two busy processes), so that a
# test which races the clock fails here before CI meets it. HOG_TESTS=regex runs only the
# matching tests; HOG_TARGET=test runs both suites the same way.
HOG_TESTS  ?=
HOG_TARGET ?= test-linux
test-hog: build
	@bash scripts/with-cpu-hog $(if $(HOG_TESTS),\
	  bash -c "cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -R '$(HOG_TESTS)'",\
	  $(MAKE) --no-print-directory $(HOG_TARGET))

# Benchmarks against the standard tools, on an optimised build of their own; they print ratios
# and rewrite BENCHMARKS.md, and never fail for a missed goal.
bench: deps
	@cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) $(SETTINGS) > /dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS) --target korvan-bench-server korvan-bench-client \
	  e2e_panel_launcher demo-bot-server korvan-bench-bare-window korvan-bench-cpu-time
	@node bench/run.mjs --build-dir=$(BENCH_DIR) $(BENCH_FLAGS)

package: deps
	@cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(LAUNCHER) $(SETTINGS) $(RELEASE) > /dev/null
	@cmake --build $(PACKAGE_DIR) -j $(JOBS) --target korvan-panel-packaged
	@bash scripts/package-folder $(PACKAGE_DIR)

package-onefile: deps
	@cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(LAUNCHER) $(SETTINGS) $(RELEASE) > /dev/null
	@cmake --build $(PACKAGE_DIR) -j $(JOBS) --target korvan-panel-packaged
	@bash scripts/package-onefile $(PACKAGE_DIR)

# dist/korvan-tavro-veltrin_<version>_amd64.deb, checked with lintian.
package-deb: deps
	@cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(LAUNCHER) $(SETTINGS) $(RELEASE) > /dev/null
	@cmake --build $(PACKAGE_DIR) -j $(JOBS) --target korvan-panel-packaged
	@bash scripts/package-deb $(PACKAGE_DIR)

# No debug information in the Windows builds by default: with it the statically linked test
# program is 160 MB and takes minutes to link. `make windows WINDOWS_DEBUG_FLAGS=-g` for gdb.
WINDOWS_DEBUG_FLAGS ?= -O0
WINDOWS_CMAKE = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
                -DKORVAN_WINDOWS_DEPS=$(abspath $(WINDOWS_DEPS_DIR)) \
                -DCMAKE_CXX_FLAGS_DEBUG="$(WINDOWS_DEBUG_FLAGS)" -DCMAKE_C_FLAGS_DEBUG="$(WINDOWS_DEBUG_FLAGS)"

windows-deps: deps
	@bash scripts/build-windows-deps $(WINDOWS_DEPS_DIR)

windows: windows-deps
	@cmake -S . -B $(WINDOWS_BUILD_DIR) $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) $(WERROR) $(LAUNCHER) $(SETTINGS) > /dev/null
	@cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

package-windows: windows-deps
	@cmake -S . -B $(WINDOWS_PACKAGE_DIR) $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(LAUNCHER) $(SETTINGS) $(RELEASE) > /dev/null
	@cmake --build $(WINDOWS_PACKAGE_DIR) -j $(JOBS) --target korvan-panel-packaged
	@bash scripts/package-folder $(WINDOWS_PACKAGE_DIR) dist-windows

# dist-windows/onefile/: the packaged exe with the page and assets appended, unpacked under
# %TEMP% at every start.
package-windows-onefile: windows-deps
	@cmake -S . -B $(WINDOWS_PACKAGE_DIR) $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(LAUNCHER) $(SETTINGS) $(RELEASE) > /dev/null
	@cmake --build $(WINDOWS_PACKAGE_DIR) -j $(JOBS) --target korvan-panel-packaged
	@bash scripts/package-onefile $(WINDOWS_PACKAGE_DIR) dist-windows

format:
	@find src tests tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR) $(PACKAGE_DIR) $(BENCH_DIR) dist $(WINDOWS_BUILD_DIR) $(WINDOWS_PACKAGE_DIR) dist-windows
