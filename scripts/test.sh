#!/usr/bin/env bash
# Installs what is missing, builds the default and sanitizer presets and runs every test.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh || exit 1

status=0
for preset in default asan; do
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset"; then
    echo "=== $preset: build failed"
    status=1
    continue
  fi
  echo "=== $preset: tests"
  ctest --preset "$preset" || status=1
done

# Fuzz targets are built with clang and libFuzzer when clang is there; each runs briefly.
if command -v clang++ >/dev/null 2>&1 && [[ "${SKIP_FUZZ:-0}" != 1 ]]; then
  echo "=== fuzz: build"
  if cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target all_fuzzers; then
    while IFS= read -r fuzzer; do
      name=$(basename "$fuzzer")
      seeds="fuzz/$(basename "$(dirname "$fuzzer")")/seeds"
      corpus=$(mktemp -d)
      [[ -d "$seeds" ]] && cp -r "$seeds"/. "$corpus"/
      echo "--- $name"
      if ! "$fuzzer" -max_total_time="${FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -timeout=10 "$corpus" >"$corpus.log" 2>&1; then
        tail -n 40 "$corpus.log"
        status=1
      fi
      rm -rf "$corpus" "$corpus.log"
    done < <(find build/fuzz/fuzz -type f -executable -name 'fuzz_*' | sort)
  else
    echo "=== fuzz: build failed"
    status=1
  fi
fi

exit $status
