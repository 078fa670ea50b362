# Veskar: setup · build · run · test · bench
.PHONY: setup build run test bench fuzz format check install

# `make install PREFIX=/usr DESTDIR=/tmp/stage` for packaging; PREFIX defaults to /usr/local.
PREFIX ?= /usr/local

setup:
	bash scripts/setup.sh

build: setup
	bash scripts/build-engine.sh all
	cd web && npm run --silent typecheck && npm run --silent build
	cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build/native -j"$$(nproc)"

run: build
	bash scripts/run.sh $(ARCHIVE)

test: build
	bash scripts/test.sh

bench: build
	bash scripts/bench.sh

fuzz: setup
	bash scripts/fuzz.sh

format: setup
	bash scripts/check.sh --fix

check: build
	bash scripts/check.sh

install: build
	DESTDIR="$(DESTDIR)" cmake --install build/native --prefix "$(PREFIX)"
