# Set-up, build, run, test and install. See README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure build run test bench fuzz installer-archive install deb clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what the program needs: the program, its tools and the demo archive.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target program
	./scripts/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	./bench/run.sh $(BUILD)

fuzz: deps
	./scripts/fuzz.sh

# The Debian 12 network installer as a data archive (not part of make test).
installer-archive: $(BUILD)/archives/installer.fba

$(BUILD)/archives/installer.fba: tools/mkfba/installer-archive.sh tools/mkfba/debs.sh tools/mkfba/mkfba | deps
	sh ./tools/mkfba/installer-archive.sh $@ $(BUILD)/archives/cache

install: configure
	cmake --build $(BUILD) -j $(JOBS) --target installable
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, in $(BUILD)/packages.
deb: configure
	cmake --build $(BUILD) -j $(JOBS) --target installable
	cd $(BUILD) && cpack -G DEB --config CPackConfig.cmake

clean:
	rm -rf $(BUILD)
