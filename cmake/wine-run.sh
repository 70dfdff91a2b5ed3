#!/bin/sh
# Runs a Windows test program under Wine, quietly.
WINEDEBUG=-all exec wine "$@"
