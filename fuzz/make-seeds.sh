#!/usr/bin/env bash
# Remakes the document targets' generated seeds (fuzz/corpus/document_image,
# fuzz/corpus/document_upgrade, the generated files of fuzz/corpus/document) and their
# dictionary (fuzz/dict/document_image.dict) from the library in <build> (default
# build/release, configured): run it after a change of the schema or the writer, and commit
# what changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
cmake --build "$build" --target fuzz_make_seeds -j "${JOBS:-4}"
rm -f "$here"/corpus/document_image/* "$here"/corpus/document_upgrade/*
"$build/fuzz/fuzz_make_seeds" "$here"
