#!/usr/bin/env bash
# Formats the product's C++ sources in place with Debian's clang-format and the tree's
# .clang-format (the layout tests/layers/format_check.py checks). Files may be named; without
# them, every product source.
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(app monitor attendance access users core widgets res platform net mail Language)
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) | sort)
fi
printf '%s\0' "${files[@]}" | xargs -0 -P 4 -n 16 clang-format --style=file -i
