#!/bin/bash
# The README's recipe for GNU parallel, on this machine only: thirty workbooks (names with spaces and
# a quote) in jobs of seven, one report a job, the reports joined into one. Exit 77 without parallel.
set -euo pipefail
cli=$1
corpus=$2
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/books" "$work/out" "$work/reports"
for i in $(seq 1 30); do
  cp "$corpus/56295.xlsx" "$work/books/Book $i's copy.xlsx"
done
cd "$work"
find "$work/books" -name '*.xlsx' -print0 |
  parallel -q -0 --pipe --recend '\0' -N 7 --sshlogin 2/: \
    "$cli" --files-from - -0 --jobs 1 --output "$work/out" --author "Records Office" \
    --report "$work/reports/part-{#}.csv"
awk 'NR == 1 || FNR > 1' $(ls -v reports/part-*.csv) > report.csv

copies=$(find out -name '*.xlsx' | wc -l)
[ "$copies" -eq 30 ] || { echo "$copies copies instead of 30"; exit 1; }
[ "$(ls reports | wc -l)" -eq 5 ] || { echo "not five reports:"; ls reports; exit 1; }
# Lines of CSV end in CR LF.
[ "$(head -1 report.csv | tr -d '\r')" = "Path,Property,Before,After,Outcome" ] || { echo "no header"; exit 1; }
rows=$(tail -n +2 report.csv | tr -d '\r' | grep -c ',Author,User,Records Office,written$' || true)
[ "$rows" -eq 30 ] || { echo "$rows written rows instead of 30:"; cat report.csv; exit 1; }
"$cli" --show out/*.xlsx | cut -f4 | sort | uniq -c | grep -q '^ *30 Records Office$' ||
  { echo "the copies do not all read back the author"; exit 1; }
echo "30 copies, 5 reports joined into one of 30 rows"
