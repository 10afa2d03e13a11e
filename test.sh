#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds the kit and the
# windows with AddressSanitizer and UndefinedBehaviorSanitizer and runs their tests again.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

./tools/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
# Where dpkg-deb is, this also builds the Debian packages (the test package_build) and unpacks
# and starts them (package_test).
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# The windows too: a repaint during a request's wait must not reach freed memory.
# -O1 and line tables only: half the compile time of -O2 -g, and the reports keep their lines.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARK_SANITIZE=ON \
  -DARK_KIT_ONLY=OFF -DARK_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if ! ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -L 'kit|app'; then
  # LeakSanitizer's own stop-the-world tracer now and then dies at a process's exit after every
  # test in it passed ("Tracer caught signal 11"): a fault of the sanitizer runtime, not a leak.
  # Only then are the failed tests run once more; a real failure fails again.
  grep -q "Tracer caught signal" build-asan/Testing/Temporary/LastTest.log || exit 1
  echo "the leak checker's tracer crashed; running the failed tests once more"
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 --rerun-failed
fi

echo "all tests passed"
