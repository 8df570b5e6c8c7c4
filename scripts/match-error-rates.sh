#!/usr/bin/env bash
# Measures how often a match errs on the shared photos of two cameras of one model. Fingerprints
# are learned as the learn page learns them, from 3, 5, 7, 9 and 10 flat fields of one device,
# and the program in integration mode is asked about the photos that did not help make them: the
# device's own scenes and its other flat fields (no photo is tested against a fingerprint it
# helped make), and every flat field and scene of the other device.
#
#   scripts/match-error-rates.sh [<build folder>] [<photos folder>]
#
# The build folder is one of the default preset (build/default by default) with the program and
# tessaloc_learn built; the photos default to the shared test photos. The reference photos of a
# fingerprint of k are k flat fields in a row of the device's ten, taken in a circle: ten such
# fingerprints for each k below 10, so that every flat field is used as often as the others, and
# one of all ten. Prints, per number of reference photos and kind of tested photo, how the answers
# fall into the bands and the range of the correlations, then each photo that was answered
# wrongly and by how many fingerprints. Takes a few minutes; no test runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath "${1:-build/default}")
data=$(realpath "${2:-../shared/data}")
for program in bin/Tessaloc tessaloc/tessaloc_learn; do
  [[ -x $build/$program ]] || { echo "match-error-rates.sh: $build/$program is not built" >&2; exit 2; }
done
shopt -s nullglob
flats=()
scenes=()
for device in 0 1; do
  flats[device]=$(printf '%s\n' "$data"/dresden/ff-jpg/Nikon_D70_"$device"_*.JPG)
  scenes[device]=$(printf '%s\n' "$data"/dresden/nat-jpg/Nikon_D70_"$device"_*.JPG)
  if [[ $(wc -l <<<"${flats[device]}") -ne 10 || -z ${scenes[device]} ]]; then
    echo "match-error-rates.sh: the shared photos are not under $data/dresden" >&2
    exit 2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaloc-errors.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The programs' settings and logs stay in the work folder, away from the user's.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache

say() {
  echo "match-error-rates.sh: $*" >&2
}

# One line per match to ask: fingerprint, number of its reference photos, kind of tested photo,
# the photo.
plan=$work/plan
: >"$plan"
for device in 0 1; do
  other=$((1 - device))
  mapfile -t own <<<"${flats[device]}"
  say "learning the fingerprints of device $device"
  for k in 3 5 7 9 10; do
    runs=10
    ((k < 10)) || runs=1
    for ((start = 0; start < runs; ++start)); do
      fingerprint=$work/device${device}_${k}_$start.fnp
      references=()
      left=()
      for ((i = 0; i < 10; ++i)); do
        if (((i - start + 10) % 10 < k)); then
          references+=("${own[i]}")
        else
          left+=("${own[i]}")
        fi
      done
      "$build/tessaloc/tessaloc_learn" "$fingerprint" "${references[@]}" >/dev/null \
        || { echo "match-error-rates.sh: learning $fingerprint failed" >&2; exit 1; }
      {
        for photo in "${left[@]}"; do echo "$fingerprint;$k;own flat field;$photo"; done
        while read -r photo; do echo "$fingerprint;$k;own scene;$photo"; done <<<"${scenes[device]}"
        while read -r photo; do echo "$fingerprint;$k;other flat field;$photo"; done <<<"${flats[other]}"
        while read -r photo; do echo "$fingerprint;$k;other scene;$photo"; done <<<"${scenes[other]}"
      } >>"$plan"
    done
  done
done

say "asking $build/bin/Tessaloc /integration for $(wc -l <"$plan") matches"
{
  awk -F';' '{ print "match;" $1 ";" $4 }' "$plan"
  echo quitTessaloc
} | "$build/bin/Tessaloc" /integration | sed 's/thisIsNotLibraryAnswer/\n&/g' | tail -n +3 >"$work/answers"
echo >>"$work/answers"
if [[ $(wc -l <"$work/answers") -ne $(wc -l <"$plan") ]]; then
  echo "match-error-rates.sh: the program did not answer every match" >&2
  exit 1
fi

# fingerprint;k;kind;photo;matched;probability;correlation;key
results=$work/results
paste -d';' "$plan" <(cut -d';' -f2- "$work/answers") >"$results"
awk -F';' '$8 != "success" { print "match-error-rates.sh: not tested: " $4 " against " $1 ": " $8 }' "$results" >&2

# The band of an answer: matched probability.
bands='
  function band(matched, probability) {
    if (matched != 1) return "none"
    if (probability >= 0.999) return "very high"
    if (probability >= 0.995) return "high"
    if (probability >= 0.99) return "medium"
    return "low"
  }'

printf '%-5s %-17s %5s %9s %5s %6s %5s %8s   %s\n' refs "tested photos" pairs "very high" high medium low \
  "no match" correlation
awk -F';' "$bands"'
  $8 == "success" {
    key = $2 ";" $3
    if (!(key in pairs)) { low[key] = $7; high[key] = $7; order[++keys] = key }
    pairs[key]++
    n[key ";" band($5, $6)]++
    if ($7 < low[key]) low[key] = $7
    if ($7 > high[key]) high[key] = $7
  }
  END {
    for (i = 1; i <= keys; i++) {
      key = order[i]
      split(key, part, ";")
      printf "%-5s %-17s %5d %9d %5d %6d %5d %8d   %.4f to %.4f\n", part[1], part[2] "s", pairs[key],
             n[key ";very high"], n[key ";high"], n[key ";medium"], n[key ";low"], n[key ";none"],
             low[key], high[key]
    }
  }' <(sort -t';' -k2,2n -k3,3 -s "$results")

echo
echo "wrong answers by photo (refs, tested photo, wrong of asked: the band of a match and each correlation):"
awk -F';' "$bands"'
  $8 == "success" {
    photo = $4; sub(/.*\//, "", photo)
    who = $2 ";" $3 ";" photo
    asked[who]++
    if (($3 ~ /^own/) ? ($5 != 1) : ($5 == 1)) {
      wrongs[who]++
      what[who] = what[who] " " (($5 == 1) ? band($5, $6) " " : "") $7
    }
  }
  END {
    for (who in wrongs) {
      split(who, part, ";")
      printf "%s\t  %-3s %-16s %s: %d of %d:%s\n", who, part[1], part[2], part[3], wrongs[who], asked[who], what[who]
    }
  }' "$results" | sort -t';' -k1,1n -k2,2 -k3,3 | cut -f2-

echo
echo "the fingerprints of all ten flat fields (tested photo: matched, probability, correlation):"
awk -F';' '$2 == 10 && $8 == "success" {
    fingerprint = $1; sub(/.*\//, "", fingerprint); sub(/_10_0\.fnp$/, "", fingerprint)
    photo = $4; sub(/.*\//, "", photo)
    printf "  %s, %-16s %s: %s;%s;%s\n", fingerprint, $3, photo, $5, $6, $7
  }' "$results"
