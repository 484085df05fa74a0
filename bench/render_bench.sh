#!/usr/bin/env bash
# Times the benchmark Cornell box (shared/bench/cornell.md) at 256 x 256 with a fixed samples-per-pixel halt:
# the path tracer (metropolis and bidirectional off), the default samplers (both on) and the batched path tracer
# (`batched` on) with 8 threads, then the parallel efficiency of the path tracer and of the batched path tracer
# from 1 to 8 threads. The figures come from the PNG's metadata: the
# sample count and the render time, which excludes loading and building the scene. Each render line ends
# with the process's CPU seconds (user + system, from /usr/bin/time, loading included), the samples per
# CPU-second and the cores it kept busy on average (CPU seconds / wall seconds).
# With --regions it also renders the path tracer at 16 x spp and the defaults at 4 x spp and prints the mean
# luminance of the floor, back wall, side walls and ceiling for both, and their ratio (1 within noise).
#   bench/render_bench.sh [spp] [--regions]        (BUILD_DIR defaults to build/release)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
spp="${1:-64}"
regions="${2:-}"
build="${BUILD_DIR:-build/release}"
if [ ! -x "$build/bin/tavrin_console" ]; then
	cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF >/dev/null
	cmake --build "$build" -j"$(nproc)" --target tavrin_console >/dev/null
fi
console="$build/bin/tavrin_console"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg"

# render <threads> <metropolis and bidirectional: true|false> [spp] [batched: true|false]: prints the figures
# line, sets $rate; the film is left in $work/out.tvi.
render() {
	local threads="$1" mlt="$2" n="${3:-$spp}" batched="${4:-false}" png="$work/out.png"
	/usr/bin/time -f "%U %S %e" -o "$work/time.txt" \
		"$console" examples/cornell/cornell.tvs -o "$png" -tvio "$work/out.tvi" -t "$threads" -image_save_period 1e9 \
		--settings "<width>256</width><height>256</height><halt_samples_per_pixel>$n</halt_samples_per_pixel><metropolis>$mlt</metropolis><bidirectional>$mlt</bidirectional><batched>$batched</batched><save_tvi>true</save_tvi>" \
		>"$work/log.txt" 2>&1 || { cat "$work/log.txt" >&2; exit 1; }
	local meta samples seconds
	meta="$("$console" --dumpmetadata "$png")"
	samples="$(sed -n 's/^num_samples: //p' <<<"$meta")"
	seconds="$(sed -n 's/^render time elapsed: //p' <<<"$meta")"
	rate="$(awk -v n="$samples" -v t="$seconds" 'BEGIN { printf "%.3f", n / t / 1e6 }')"
	local sampler="path_tracer"
	[ "$mlt" = "true" ] && sampler="defaults"
	[ "$batched" = "true" ] && sampler="batched"
	local user sys wall
	read -r user sys wall <"$work/time.txt"
	awk -v th="$threads" -v n="$samples" -v t="$seconds" -v r="$rate" -v s="$sampler" -v u="$user" -v k="$sys" -v w="$wall" \
		'BEGIN { c = u + k; printf "render scene=cornell sampler=%s threads=%d spp=%.1f seconds=%.3f Msamples_per_s=%s cpu_seconds=%.2f Msamples_per_cpu_s=%.3f busy_cores=%.2f\n", s, th, n / 65536, t, r, c, n / c / 1e6, c / w }'
}

echo "# path tracer"
render 8 false
echo "# defaults (metropolis, bidirectional)"
render 8 true
echo "# batched path tracer"
render 8 false "$spp" true

echo "# parallel efficiency of the path tracer"
base=""
for threads in 1 2 4 8; do
	render "$threads" false
	[ -z "$base" ] && base="$rate"
	awk -v th="$threads" -v r="$rate" -v b="$base" \
		'BEGIN { printf "parallel_efficiency threads=%d value=%.3f\n", th, r / (b * th) }'
done

echo "# parallel efficiency of the batched path tracer"
base=""
for threads in 1 2 4 8; do
	render "$threads" false "$spp" true
	[ -z "$base" ] && base="$rate"
	awk -v th="$threads" -v r="$rate" -v b="$base" \
		'BEGIN { printf "parallel_efficiency sampler=batched threads=%d value=%.3f\n", th, r / (b * th) }'
done

[ "$regions" = "--regions" ] || exit 0

# Mean film luminance Y of the regions of the 256 x 256 picture (film margin 4 pixels), from the render image.
region_means() {
	python3 - "$1" <<'PY'
import array, struct, sys
d = open(sys.argv[1], "rb").read()
header_size, layers, w, h = struct.unpack("<IIII", d[8:24])
n = struct.unpack("<d", d[32:40])[0]
names = struct.unpack("<I", d[48:52])[0]
px = array.array("f")
px.frombytes(d[header_size + names:header_size + names + layers * w * h * 12])
scale = w * h / n
regions = {"floor": (30, 225, 120, 245), "back": (90, 50, 170, 90), "left": (15, 80, 45, 180),
           "right": (215, 80, 245, 180), "ceiling": (60, 8, 200, 22)}
out = []
for name, (x0, y0, x1, y1) in regions.items():
    s = 0.0
    for y in range(y0 + 4, y1 + 4):
        for x in range(x0 + 4, x1 + 4):
            for l in range(layers):
                s += px[((l * h + y) * w + x) * 3 + 1]
    out.append("%s=%.6g" % (name, s * scale / ((x1 - x0) * (y1 - y0))))
print(" ".join(out))
PY
}
echo "# regions: path tracer at $((16 * spp)) spp against the defaults at $((4 * spp)) spp"
render 8 false $((16 * spp)) >/dev/null
pt="$(region_means "$work/out.tvi")"
render 8 true $((4 * spp)) >/dev/null
def="$(region_means "$work/out.tvi")"
echo "regions path_tracer $pt"
echo "regions defaults $def"
paste -d' ' <(tr ' ' '\n' <<<"$pt") <(tr ' ' '\n' <<<"$def") |
	awk '{ split($1, a, "="); split($2, b, "="); printf "regions ratio %s=%.4f\n", a[1], b[2] / a[2] }'
