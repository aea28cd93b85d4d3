#!/usr/bin/env bash
# Fails when the ThreadSanitizer build's test TEST left reports in FOLDER, and shows them.
# Usage: tsan_reports.sh FOLDER TEST
set -euo pipefail
shopt -s nullglob
reports=("$1/$2".*)
((${#reports[@]} == 0)) && { echo "no report from $2"; exit 0; }
for report in "${reports[@]}"; do
  echo "== $report"
  cat "$report"
done
echo "FAIL: $2 made ${#reports[@]} ThreadSanitizer reports" >&2
exit 1
