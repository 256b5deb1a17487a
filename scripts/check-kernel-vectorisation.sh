#!/usr/bin/env bash
# Compiles the kernel sources as the kernel libraries are built (baseline x86-64, x86-64-v3 and
# x86-64-v4),
# asks the compiler which loops it vectorised, and reports for every vz_ kernel whether a loop in
# its body (or its helpers just above it) was vectorised. Fails when none was, with the
# compiler's first reason.
#   scripts/check-kernel-vectorisation.sh [compiler]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
compiler=${1:-${CXX:-c++}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++20 -O3 -fno-math-errno -fno-trapping-math -fPIC -fvisibility=hidden -I "$root")
levels=("baseline:")
case "$(uname -m)" in
x86_64) levels+=("x86-64-v3:-march=x86-64-v3" "x86-64-v4:-march=x86-64-v4 -mprefer-vector-width=512") ;;
esac
status=0
for level in "${levels[@]}"; do
    name=${level%%:*}
    march=${level#*:}
    echo "== $name"
    for source in "$root"/Tessaly/kernels/*.cpp; do
        file=$(basename "$source")
        # shellcheck disable=SC2086
        "$compiler" "${flags[@]}" $march -c "$source" -o "$work/$file.o" \
            -fopt-info-vec-all="$work/$file.vec"
        # A kernel's lines: from the end of the kernel before it (its own helpers sit just above
        # it) to its closing brace at column 0.
        awk 'BEGIN { start = 1 }
             /^VZ_KERNEL void vz_/ { match($0, /vz_[a-z0-9_]+/); name = substr($0, RSTART, RLENGTH) }
             name != "" && /^}/ { print name, start, NR; name = ""; start = NR + 1 }' "$source" > "$work/$file.bodies"
        while read -r kernel first last; do
            vectorised=$(awk -F: -v f="$file" -v a="$first" -v b="$last" \
                '$1 ~ f"$" && $2 >= a && $2 <= b && /loop vectorized/ { n++ } END { print n + 0 }' "$work/$file.vec")
            missed=$(awk -F: -v f="$file" -v a="$first" -v b="$last" \
                '$1 ~ f"$" && $2 >= a && $2 <= b && /missed: couldn.t vectorize loop/ { printf "%s ", $2 }' "$work/$file.vec")
            if [ "$vectorised" -gt 0 ] && [ -n "$missed" ]; then
                printf '%-26s %s loop(s) vectorised, NOT the loop(s) at line %s\n' "$kernel" "$vectorised" "$missed"
                status=1
            elif [ "$vectorised" -gt 0 ]; then
                printf '%-26s %s loop(s) vectorised\n' "$kernel" "$vectorised"
            else
                reason=$(awk -F: -v f="$file" -v a="$first" -v b="$last" \
                    '$1 ~ f"$" && $2 >= a && $2 <= b && /missed:/ { sub(/^[^:]*:[^:]*:[^:]*: missed: /, ""); print; exit }' \
                    "$work/$file.vec")
                printf '%-26s NOT VECTORISED: %s\n' "$kernel" "${reason:-no loop}"
                status=1
            fi
        done < "$work/$file.bodies"
    done
done
exit $status
