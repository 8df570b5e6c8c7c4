#!/usr/bin/env bash
# Installs what is missing, builds the default and sanitizer presets and runs every test; ends
# with one line that counts the tests of both presets: "tests: N passed, N failed, N skipped".
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh || exit 1

status=0
passed=0 failed=0 skipped=0
# "<preset>: <test>: <reason>" for every test that skipped itself, one a line.
skips=""

# Adds the outcomes of a ctest run's JUnit report to the counts. A test that did not run counts
# as skipped only when it skipped itself (GTEST_SKIP); one whose program is missing failed.
count_tests() {
  local counts p f s
  counts=$(awk '
    /<testcase / {
      if ($0 ~ /status="run">$/) passed++
      else if ($0 ~ /status="fail">$/) failed++
      else pending = 1
      next
    }
    pending && /<skipped message="SKIP_/ { skipped++; pending = 0; next }
    pending && /<skipped/ { failed++; pending = 0 }
    END { print passed + 0, failed + 0, skipped + 0 }' "$1" 2>/dev/null) || return 0
  read -r p f s <<<"$counts"
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
}

# Names each test of a ctest run's JUnit report ($1) that skipped itself, after the preset ($2),
# with the reason it gave (GoogleTest writes it on the line after "Skipped"), since ctest's own
# log says only "Skipped".
list_skips() {
  awk -v preset="$2" '
    function text(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    function show(why) { print "  " preset ": " name ": " why; skipped = 0 }
    /<testcase / {
      if (skipped) show("no reason given")
      skipped = reason = 0
      if (match($0, /name="[^"]*"/)) name = text(substr($0, RSTART + 6, RLENGTH - 7))
      next
    }
    /<skipped message="SKIP_/ { skipped = 1; next }
    skipped && reason { show(/^\[  SKIPPED \]/ || /^[[:space:]]*$/ ? "no reason given" : text($0)); next }
    skipped && /: Skipped$/ { reason = 1 }
    END { if (skipped) show("no reason given") }' "$1" 2>/dev/null || true
}

for preset in default asan; do
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset"; then
    echo "=== $preset: build failed"
    status=1
    continue
  fi
  echo "=== $preset: tests"
  report="build/$preset/ctest-junit.xml"
  rm -f "$report"
  ctest --preset "$preset" --output-junit "$PWD/$report" || status=1
  count_tests "$report"
  found=$(list_skips "$report" "$preset")
  [[ -n $found ]] && skips+=$found$'\n'
done

# Fuzz targets are built with clang and libFuzzer when clang is there; each runs briefly.
if command -v clang++ >/dev/null 2>&1 && [[ "${SKIP_FUZZ:-0}" != 1 ]]; then
  echo "=== fuzz: build"
  if cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target all_fuzzers; then
    # Each fuzzer is single-threaded: they run side by side, one per core, and each one's output
    # is shown, in name order, once all have ended.
    logs=$(mktemp -d)
    mapfile -t fuzzers < <(find build/fuzz/fuzz -type f -executable -name 'fuzz_*' | sort)
    jobs_max=$(nproc 2>/dev/null || echo 2)
    for fuzzer in "${fuzzers[@]}"; do
      while (($(jobs -rp | wc -l) >= jobs_max)); do wait -n; done
      (
        name=$(basename "$fuzzer")
        seeds="fuzz/$(basename "$(dirname "$fuzzer")")/seeds"
        corpus=$(mktemp -d)
        [[ -d "$seeds" ]] && cp -r "$seeds"/. "$corpus"/
        # Settings and logs the parsers' libraries write stay out of the user's folders.
        sandbox=$(mktemp -d)
        mkdir -m 700 "$sandbox/runtime"
        if HOME="$sandbox" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data" \
          XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime" \
          "$fuzzer" -max_total_time="${FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -timeout=10 "$corpus" \
          >"$logs/$name.log" 2>&1; then
          touch "$logs/$name.ok"
        fi
        rm -rf "$corpus" "$sandbox"
      ) &
    done
    wait
    for fuzzer in "${fuzzers[@]}"; do
      name=$(basename "$fuzzer")
      echo "--- $name"
      if [[ ! -e "$logs/$name.ok" ]]; then
        tail -n 40 "$logs/$name.log"
        status=1
      fi
    done
    rm -rf "$logs"
  else
    echo "=== fuzz: build failed"
    status=1
  fi
fi

# Why tests skipped, beside the counts, where a reader of the log looks first.
if [[ -n $skips ]]; then
  echo "=== skipped tests and why"
  printf '%s' "$skips"
fi
# One line for both presets' tests, last, in the plain form that CI counts.
echo "tests: $passed passed, $failed failed, $skipped skipped"
exit $status
