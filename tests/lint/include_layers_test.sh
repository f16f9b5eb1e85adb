#!/bin/sh
# The include rule catches each way of crossing the layers, and passes a tree that keeps them.
# usage: tests/lint/include_layers_test.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# $1: expected result (pass or fail), $2: file under the tree, $3: its include line.
case_of() {
    rm -rf "$work/src"
    mkdir -p "$work/src/common" "$work/src/flow"
    printf '#include "common/a.h"\n' >"$work/src/flow/ok.cc"
    mkdir -p "$work/src/$(dirname "$2")"
    printf '%s\n' "$3" >"$work/src/$2"
    if sh "$here/include_layers.sh" "$work/src" 2>"$work/err"; then
        got=pass
    else
        got=fail
    fi
    if [ "$got" != "$1" ]; then
        echo "include_layers: $2 with '$3': expected $1, got $got" >&2
        cat "$work/err" >&2
        exit 1
    fi
}

case_of pass screens/a.cc '#include "common/log.h"'
case_of pass screens/d.cc '#include "exec/progress_sink.h"'
case_of pass flow/a.cc '#include "files/file_lookup.h"'
case_of pass main.cc '#include "flow/installer_main.h"'
case_of pass backend/a.cc '#include "backend/manifest.h"'
case_of pass backend/b.cc '#include "manifest.h"'
case_of pass backend/c.cc '#include <unistd.h>'
case_of pass backend/d.cc '#include "base/unique_fd.h"'
case_of pass flow/b.cc '#include "base/unique_fd.h"'
case_of pass base/a.cc '#include "base/unique_fd.h"'
case_of fail base/b.cc '#include "common/log.h"'
case_of fail base/c.cc '#include "backend/manifest.h"'
case_of fail common/a.h '#include "exec/command_runner.h"'
case_of fail exec/b.cc '#include "screens/progress_windows.h"'
case_of fail exec/c.cc '#include <newt.h>'
case_of fail screens/b.cc '#  include "flow/startup.h"'
case_of fail exec/a.cc '#include "flow/backend_run.h"'
case_of fail files/a.cc '#include "screens/dialogs.h"'
case_of fail main.cc '#include "screens/exit.h"'
case_of fail flow/a.cc '#include "backend/manifest.h"'
case_of fail common/b.cc '#include "log.h"'
case_of fail screens/c.cc '#include "common/../exec/log.h"'
case_of fail backend/a.cc '#include "common/log.h"'
case_of fail backend/b.cc '#include <newt.h>'
case_of fail tools/a.cc '#include "common/log.h"'
case_of fail flow/c.cc '#include <fstream>'
case_of fail base/d.cc '#include <sstream>'
case_of pass backend/e.cc '#include <fstream>'
echo "include_layers: every case as expected"
