# Veskar: setup · build · run · test · bench
.PHONY: setup build app run test bench fuzz format check install

# `make install PREFIX=/usr DESTDIR=/tmp/stage` for packaging; PREFIX defaults to /usr/local.
PREFIX ?= /usr/local

# Steps that ran are remembered by stamps in build/, so an unchanged second run skips them.
STAMPS := build/stamps
PAGE_INPUTS := $(shell find web/src web/public web/scripts web/package.json web/package-lock.json \
  web/tsconfig.json web/site.settings.json scripts/build-engine.sh scripts/engine-cache -type f 2>/dev/null)

setup:
	bash scripts/setup.sh

$(STAMPS)/setup: scripts/setup.sh web/package-lock.json
	bash scripts/setup.sh

# The page (with the engine it bundles) into web/dist.
$(STAMPS)/page: $(STAMPS)/setup $(PAGE_INPUTS)
	bash scripts/build-engine.sh wasm
	cd web && npm run --silent build
	@touch $@

# What running needs: the page and the program, nothing of the tests.
app: $(STAMPS)/page
	cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build/native -j"$$(nproc)" --target veskar

# Everything: the page type-checked, the engine's native build and every test and bench binary.
build: $(STAMPS)/page
	bash scripts/build-engine.sh native
	cd web && npm run --silent typecheck
	cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build/native -j"$$(nproc)"

# The archive's name goes to the shell single-quoted, so spaces, quotes and "$" arrive as they are.
run: app
	bash scripts/run.sh $(if $(value ARCHIVE),'$(subst ','\'',$(value ARCHIVE))')

test: build
	bash scripts/test.sh

bench: build
	bash scripts/bench.sh

fuzz: $(STAMPS)/setup
	bash scripts/fuzz.sh

format: $(STAMPS)/setup
	bash scripts/check.sh --fix

check: build
	bash scripts/check.sh

install: build
	DESTDIR="$(DESTDIR)" cmake --install build/native --prefix "$(PREFIX)"
