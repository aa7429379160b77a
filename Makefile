# Entry points for people and CI. The build tree is build/, programs land in build/bin/.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench asan fuzz package clean

all: build

setup:
	@bash tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program, the simulated devices and the demo image: no tests,
# benchmarks or manual.
run: configure
	@cmake --build $(BUILD) --target tarnvel_run -j $(JOBS)
	@bash tools/run.sh $(BUILD)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@bash tools/bench.sh $(BUILD)

# The Debian package build/tarnvel_<version>-<revision>_amd64.deb (CPack; see packaging/).
package: build
	@cmake --build $(BUILD) --target package
	@ls $(BUILD)/tarnvel_*_amd64.deb

# The logic libraries and their tests under AddressSanitizer and UBSan.
asan: setup
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DTARNVEL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) --timeout 900

# Every fuzz target as a libFuzzer program (clang), the library code it reaches
# under ASan and UBSan, each run for FUZZ_SECONDS on its corpus in fuzz/corpus/.
FUZZ_SECONDS ?= 120
fuzz: setup
	@cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DTARNVEL_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_all
	@bash tools/fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
