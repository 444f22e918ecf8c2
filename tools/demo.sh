#!/usr/bin/env bash
# The demo: until the compression driver lands it shows the program's help.
set -u
"$1" || true
