#!/bin/sh
# Runs a Windows program under Wine on a virtual X display of its own, then waits for
# the Wine server to finish, so that the next run starts from a quiet prefix.
#   run_wine.sh PROGRAM [ARGS...]
# WINE (the wine command), WINEPREFIX, WINEDEBUG, ... come from the environment.
exec xvfb-run -a -s "-screen 0 1024x768x24" \
  sh -c '"$WINE" "$@"; rc=$?; "${WINESERVER:-wineserver}" -w; exit $rc' run_wine "$@"
