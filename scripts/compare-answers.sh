#!/usr/bin/env bash
# Tells whether two builds of the program answer alike: every match of the shared photos, and of
# variants of some of them (resized, re-coded progressive in each chroma sampling, turned to a
# portrait, as TIFF and PNG, cut short), against fingerprints of their own size and of other
# sizes, in integration mode; and the engine's whole answer to each, to the last digit.
#
#   scripts/compare-answers.sh <build folder of the other build> [<build folder>] [<photos>]
#
# The build folders are those of the default preset (build/default by default), each with the
# program and its test programs built; the photos default to the shared test photos. Ends with
# "answers: N alike, N differ" and exit code 0 when none differ.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 ]]; then
  echo "usage: scripts/compare-answers.sh <other build folder> [<build folder>] [<photos folder>]" >&2
  exit 2
fi
other=$(realpath "$1")
mine=$(realpath "${2:-build/default}")
data=$(realpath "${3:-../shared/data}")
for build in "$other" "$mine"; do
  for program in bin/Tessaloc tessaloc/tessaloc_learn; do
    [[ -x $build/$program ]] || { echo "compare-answers.sh: $build/$program is not built" >&2; exit 2; }
  done
done
for program in tessaloc_photo_variants tessaloc_engine_answers; do
  [[ -x $mine/tessaloc/$program ]] || { echo "compare-answers.sh: $mine/tessaloc/$program is not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaloc-answers.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/variants" "$work/sizes"

shopt -s nullglob
flat0=("$data"/dresden/ff-jpg/Nikon_D70_0_*.JPG)
flat1=("$data"/dresden/ff-jpg/Nikon_D70_1_*.JPG)
natural=("$data"/dresden/nat-jpg/*.JPG)
if ((${#flat0[@]} < 10 || ${#flat1[@]} < 5 || ${#natural[@]} < 2)); then
  echo "compare-answers.sh: the shared photos are not under $data/dresden" >&2
  exit 2
fi

say() {
  echo "compare-answers.sh: $*" >&2
}

say "writing variants of the photos"
variants=(progressive progressive_444 progressive_422 progressive_420 portrait tiff png cut 4000x2664 2400x1600)
kinds=$(IFS=,; echo "${variants[*]}")
mapfile -t tested_variants < <("$mine/tessaloc/tessaloc_photo_variants" "$work/variants" "$kinds" \
  "${flat0[9]}" "${flat1[9]}" "${natural[0]}" "${natural[-1]}")
# Reference photos of device 0 at two other sizes, for fingerprints of other sizes.
mapfile -t larger < <("$mine/tessaloc/tessaloc_photo_variants" "$work/sizes" 4000x2664 "${flat0[@]:0:5}")
mapfile -t smaller < <("$mine/tessaloc/tessaloc_photo_variants" "$work/sizes" 2400x1600 "${flat0[@]:0:5}")

# Each build learns its own fingerprints from the same photos: learning is compared as well.
learn() {
  local build=$1 name=$2
  shift 2
  "$build/tessaloc/tessaloc_learn" "$work/$name.fnp" "$@" >/dev/null
}
fingerprints=(device0 device1 larger smaller)
for side in other mine; do
  build=${!side}
  say "learning the fingerprints with $build"
  mkdir -p "$work/$side"
  learn "$build" "$side/device0" "${flat0[@]:0:5}"
  learn "$build" "$side/device1" "${flat1[@]:0:5}"
  learn "$build" "$side/larger" "${larger[@]}"
  learn "$build" "$side/smaller" "${smaller[@]}"
done

photos=("$data"/dresden/ff-jpg/*.JPG "${natural[@]}" "${tested_variants[@]}")
requests() {
  local side=$1 fingerprint photo
  for fingerprint in "${fingerprints[@]}"; do
    echo "fingerprintStatus;$work/$side/$fingerprint.fnp"
    for photo in "${photos[@]}"; do
      echo "match;$work/$side/$fingerprint.fnp;$photo"
    done
  done
  echo "quitTessaloc"
}
engine_requests() {
  local side=$1 fingerprint photo
  for fingerprint in "${fingerprints[@]}"; do
    for photo in "${photos[@]}"; do
      echo "$work/$side/$fingerprint.fnp;$photo"
    done
  done
}

for side in other mine; do
  build=${!side}
  say "asking $build/bin/Tessaloc /integration for $(requests "$side" | grep -c '^match;') matches"
  requests "$side" | "$build/bin/Tessaloc" /integration | sed 's/thisIsNotLibraryAnswer/\n&/g' | tail -n +2 >"$work/$side.answers"
  say "asking the engine of $build for its whole answers"
  # The same program over each build's engine library.
  engine_requests "$side" | LD_LIBRARY_PATH="$build/quorvex" "$mine/tessaloc/tessaloc_engine_answers" \
    | sed "s#$work/$side/#fingerprints/#g" >"$work/$side.engine"
done

# The requests, one per answer after the greeting, beside the answers of either build.
{
  echo "(greeting)"
  requests mine | grep -v '^quitTessaloc$' | sed "s#$work/mine/#fingerprints/#"
} >"$work/requests"
alike=0 differ=0
while IFS=$'\t' read -r request a b; do
  if [[ $a == "$b" ]]; then
    alike=$((alike + 1))
  else
    differ=$((differ + 1))
    echo "differs: $request: $a | $b"
  fi
done < <(paste "$work/requests" "$work/other.answers" "$work/mine.answers")
while IFS=$'\t' read -r request a b; do
  if [[ $a == "$b" ]]; then
    alike=$((alike + 1))
  else
    differ=$((differ + 1))
    echo "engine answer differs: $request"
  fi
done < <(paste <(engine_requests mine | sed "s#$work/mine/#fingerprints/#") "$work/other.engine" "$work/mine.engine")
answers=$(wc -l <"$work/mine.answers")
echo "integration answers: $answers each; engine answers: $(wc -l <"$work/mine.engine") each"
echo "the answers by their last field (matches, then the greeting and the fingerprints' status):"
awk -F';' '{ n[$NF]++ } END { for (k in n) printf "  %s %d\n", k, n[k] }' "$work/mine.answers" | sort
echo "matches answered 1 (a match): $(awk -F';' 'NF == 5 && $2 == 1' "$work/mine.answers" | wc -l)"
echo "answers: $alike alike, $differ differ"
((differ == 0))
