#!/usr/bin/env bash
# The linters CI runs: the repository's .clang-format over every C++ file git knows, the layers of the
# sources (scripts/check_layers.sh), and the page's ESLint with TypeScript's strict checks. Exits non-zero on the first
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=()
while IFS= read -r f; do [ -f "$f" ] && cxx+=("$f"); done \
  < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.hpp' '*.cc')
if [ "${#cxx[@]}" -gt 0 ]; then
  clang-format --dry-run -Werror "${cxx[@]}"
fi
echo "lint: ${#cxx[@]} C++ files match .clang-format"

bash scripts/check_layers.sh

if [ -f frontend/package.json ] && grep -q '"lint"' frontend/package.json; then
  (cd frontend && npm run --silent lint && npm run --silent typecheck)
  echo "lint: the page passes ESLint and the strict type check"
fi
