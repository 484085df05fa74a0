#!/usr/bin/env bash
# Scene preparation of a 1,000,000-triangle OBJ: a 500 x 1000 grid of quads (two triangles each) in the
# xy plane with per-vertex uv, under the OBJ example's environment map, rendered at 1 sample per pixel with
# the tree cache off. Prints, per run, the time to the render threads' start (from the console), the OBJ
# parse and mesh build times, and the process's peak resident memory (GNU time).
#   bench/scene_prep_bench.sh [runs]        (BUILD_DIR defaults to build/release)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs="${1:-3}"
console="$(pwd)/${BUILD_DIR:-build/release}/bin/tavrin_console"
[ -x "$console" ] || { echo "build $console first (target tavrin_console)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg"

awk 'BEGIN {
	nx = 500; ny = 1000
	for(j = 0; j <= ny; ++j) for(i = 0; i <= nx; ++i) printf "v %.6f %.6f 0\n", -2 + 4 * i / nx, -4 + 8 * j / ny
	for(j = 0; j <= ny; ++j) for(i = 0; i <= nx; ++i) printf "vt %.6f %.6f\n", i / nx, j / ny
	print "usemtl clay"
	for(j = 0; j < ny; ++j) for(i = 0; i < nx; ++i) {
		a = j * (nx + 1) + i + 1; b = a + 1; c = a + nx + 2; d = a + nx + 1
		printf "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, a, a, c, c, d, d
	}
}' >"$work/grid.obj"
cp examples/objenv/sky_latlong.png "$work/"
sed -e 's#tetra.obj#grid.obj#' -e 's#<halt_samples_per_pixel>[0-9]*#<halt_samples_per_pixel>1#' \
	examples/objenv/objenv.tvs >"$work/grid.tvs"

for run in $(seq "$runs"); do
	/usr/bin/time -v "$console" "$work/grid.tvs" -o "$work/out.png" -t 8 \
		--settings "<cache_trees>false</cache_trees><verbose>true</verbose>" >"$work/log.txt" 2>"$work/time.txt" ||
		{ cat "$work/log.txt" "$work/time.txt" >&2; exit 1; }
	start="$(sed -n 's/^Time to render thread start: \([0-9.]*\) s\./\1/p' "$work/log.txt")"
	parse="$(sed -n 's/.*OBJ parse took \([0-9.]*\)s/\1/p' "$work/log.txt")"
	mesh="$(sed -n "s/.*Done Building Mesh 'identity_mesh'. (Time taken: \([0-9.]*\) s)/\1/p" "$work/log.txt")"
	rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
	awk -v r="$run" -v s="$start" -v p="$parse" -v m="$mesh" -v k="$rss" \
		'BEGIN { printf "scene_prep run=%d seconds_to_render_start=%s obj_parse=%s mesh_build=%s peak_rss_MB=%.0f\n", r, s, p, m, k / 1024 }'
done
