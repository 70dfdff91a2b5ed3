#!/bin/sh
# Builds the web viewer (the wasm preset) and serves it on this computer only:
#
#   scripts/serve-web.sh [PORT]     then open http://127.0.0.1:PORT/ (default port 8000)
#
# The page loads nothing but what this build made; movies opened in it stay in the browser.
set -eu
cd "$(dirname "$0")/.."
port=${1:-8000}
jobs=${QB_JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6
mkdir -p build
cmake --preset wasm >build/configure-wasm.log 2>&1 || { cat build/configure-wasm.log; exit 1; }
cmake --build --preset wasm -j"$jobs"
echo "serve-web: the viewer is at http://127.0.0.1:$port/ (Ctrl-C stops it)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/wasm/web/site
