#!/usr/bin/env bash
# Runs the benchmarks and prints their figures. No benchmark asserts a time.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd web && npm run --silent bench)
# Native: asset table, page server and permission check (built by `make build`).
build/native/shell/config/veskar-config-bench
