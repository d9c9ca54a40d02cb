#!/usr/bin/env bash
# run_ui_tests.sh REPORT_DIR [UI_DIST]
# Runs the web UI's tests and writes their JUnit XML into REPORT_DIR:
#   ui-unit.xml           Vitest, the logic modules
#   ui-page-webkit.xml    the page tests in WebKitGTK (WebKitWebDriver + MiniBrowser under Xvfb),
#                         the engine the program ships
#   ui-page-chromium.xml  the same page tests in headless chromium (playwright-core)
# The page tests load UI_DIST, the bundle that CMake embeds (build/test/ui/dist when it is
# there); without one they build the page themselves.
# Installs the npm packages first when node_modules is missing or older than package-lock.json.
# Exits non-zero when a step fails.
set -uo pipefail
reports=$(mkdir -p "$1" && cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=${2:-$root/build/test/ui/dist}
cd "$root/ui"
if [[ -f "$dist/index.html" ]]; then
  export SV_UI_DIST=$dist
fi
# The program's own policy header, served with the page in the page tests.
served_policy=$root/build/test/tests/e2e_gtk/served_policy
if [[ -x "$served_policy" ]]; then
  export SV_SERVED_POLICY=$served_policy
fi

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund || exit 1
fi

status=0
echo "--- type check"
npx --no-install tsc --noEmit || status=1
echo "--- unit tests"
npx --no-install vitest run --config vitest.config.ts \
  --reporter=default --reporter=junit --outputFile.junit="$reports/ui-unit.xml" || status=1
for engine in webkit chromium; do
  echo "--- page tests in $engine"
  SV_PAGE_ENGINE=$engine npx --no-install vitest run --config vitest.page.config.ts \
    --reporter=default --reporter=junit --outputFile.junit="$reports/ui-page-$engine.xml" || status=1
done
exit $status
