# Veskar: setup · build · run · test · bench
.PHONY: setup build run test bench

setup:
	bash scripts/setup.sh

build: setup
	bash scripts/build-engine.sh all
	cd web && npm run --silent typecheck && npm run --silent build

run: build
	bash scripts/run.sh $(ARCHIVE)

test: build
	bash scripts/test.sh

bench: build
	bash scripts/bench.sh
