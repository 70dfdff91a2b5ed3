#!/bin/sh
# Runs a Windows program under Wine, quietly, without offering to install Wine's optional runtimes
# when the prefix is first made.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
