#!/bin/sh
# Prints the program's own source files (those of src/) that BUILD_DIR's compile_commands.json
# compiles, one a line, each once.
#
# usage: tests/lint/program_sources.sh BUILD_DIR
set -eu

top=$(cd "$(dirname "$0")/../.." && pwd)
database=${1:?usage: $0 BUILD_DIR}/compile_commands.json
if [ ! -f "$database" ]; then
    echo "$0: no $database (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
    exit 2
fi
# CMake writes one '"file": "PATH"' line an entry.
sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database" | grep "^$top/src/" | sort -u || true
