#!/bin/bash
# A copy of the background application that quits at once, with status 0,
# as a second instance does: the extension is activated by the real
# application ($LUMEPORT_REAL_APP); a normal start ends immediately.
case "${1:-}" in
    --activate-extension | --status | --version | --help) exec "$LUMEPORT_REAL_APP" "$@" ;;
esac
exit 0
