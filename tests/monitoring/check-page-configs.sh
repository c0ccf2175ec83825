#!/bin/bash
# SPDX-License-Identifier: MIT
# Every Prometheus configuration that the monitoring page gives whole (a yaml block that starts
# with scrape_configs:) is one that Prometheus takes as it is (`promtool check config`), and none
# scrapes both ways at once.
#
#   check-page-configs.sh PAGE PROMTOOL
set -euo pipefail
page=$1
promtool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v dir="$work" '
    /^```yaml$/ { block = 1; n++; file = dir "/" n ".yml"; next }
    block && /^```$/ { block = 0; next }
    block { print > file }' "$page"
failures=0 whole=0
for file in "$work"/*.yml; do
    head -1 "$file" | grep -qx 'scrape_configs:' || continue
    whole=$((whole + 1))
    "$promtool" check config --syntax-only "$file" >"$work/log" 2>&1 ||
        { echo "FAIL: promtool refused:"$'\n'"$(cat "$file")"$'\n'"$(cat "$work/log")" >&2; failures=$((failures + 1)); }
done
# Both ways in one configuration would ask every server twice and double every series and alert.
for file in "$work"/*.yml; do
    if grep -q 'job_name: a2s_targets' "$file" && grep -q 'job_name: a2s_probe' "$file"; then
        echo "FAIL: one configuration scrapes both ways:"$'\n'"$(cat "$file")" >&2
        failures=$((failures + 1))
    fi
done
[ "$whole" -ge 3 ] || { echo "FAIL: $whole whole configurations in $page, not 3" >&2; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "page configurations: $whole taken by promtool"
