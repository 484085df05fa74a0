#!/usr/bin/env bash
# Fails on an include that could slip past the per-library include views: a relative path that climbs
# out of the including file's folder. (Headers of other folders are reached only from the source root,
# where the build's include views decide what each library sees.)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if git ls-files -z -- '*.h' '*.cpp' '*.hpp' | xargs -0 -r grep -nE '^\s*#\s*include\s*"[^"]*\.\./' ; then
	echo "Relative includes that leave their folder (include from the source root instead)." >&2
	exit 1
fi
