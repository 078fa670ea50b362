#!/usr/bin/env bash
# Starts Veskar: serves the built page on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
exec node web/scripts/serve.mjs "${PORT:-8080}"
