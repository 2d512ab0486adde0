#!/usr/bin/env bash
# 50-wasm.sh - the npm packages of the WebAssembly package's tests and
# benchmark (geotiff, omggif, gifuct-js, lzw-tiff-decoder, puppeteer-core, web-worker,
# typescript), installed exactly as wasm/package-lock.json pins them.
# Debian's nodejs comes without npm: then npm is installed from Debian too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v npm >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
  else
    echo "50-wasm.sh: npm is missing; install it with: sudo apt-get install npm" >&2
    exit 1
  fi
fi
cd "$root/wasm"
# puppeteer-core never downloads a browser; the tests use Debian's chromium.
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
