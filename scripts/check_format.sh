#!/usr/bin/env bash
# Fails when a C++ source of the project is not formatted with .clang-format.
# Pass --fix to reformat in place.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z -- '*.h' '*.cpp' '*.hpp' ':!:*/generated/*' ':!:*Table.generated.*' | xargs -0 -r clang-format "${mode[@]}"
