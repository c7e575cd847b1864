#!/usr/bin/env bash
# Browser tests of the page: node's test runner drives Debian's chromium through playwright-core
# against ui/ with a mock panel API. Screenshots go to tests/ui/artifacts/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
"$root/scripts/install-npm-deps" >/dev/null
if [[ ! -x "${CHROMIUM_PATH:-/usr/bin/chromium}" ]]; then
  echo "ui tests: chromium is missing (scripts/install-deps installs it)" >&2
  exit 1
fi
cd "$here"
exec node --test --test-concurrency=1 --test-reporter=spec panel.test.mjs daily-use.test.mjs big-answers.test.mjs demo-server.test.mjs journal.test.mjs connection-scheme.test.mjs trader-trips.test.mjs
