#!/usr/bin/env bash
# run_ui_tests.sh REPORT_DIR
# Runs the web UI's tests and writes their JUnit XML into REPORT_DIR:
#   ui-unit.xml  Vitest, the logic modules
#   ui-page.xml  Vitest + playwright-core, the built page in headless chromium (no display needed)
# Installs the npm packages first when node_modules is missing or older than package-lock.json.
# Exits non-zero when a step fails.
set -uo pipefail
reports=$(mkdir -p "$1" && cd "$1" && pwd)
cd "$(dirname "$0")/../../ui"

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund || exit 1
fi

status=0
echo "--- type check"
npx --no-install tsc --noEmit || status=1
echo "--- unit tests"
npx --no-install vitest run --config vitest.config.ts \
  --reporter=default --reporter=junit --outputFile.junit="$reports/ui-unit.xml" || status=1
echo "--- page tests"
npx --no-install vitest run --config vitest.page.config.ts \
  --reporter=default --reporter=junit --outputFile.junit="$reports/ui-page.xml" || status=1
exit $status
