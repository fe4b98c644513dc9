#!/usr/bin/env bash
# Runs a command in a private network, process and mount namespace: the program's fixed ports
# 4336 and 1336 belong to this run alone, and every process the command leaves behind ends with
# it. As root directly, otherwise inside a user namespace where the system allows one.
# Usage: run-isolated.sh <command> [args...]
set -euo pipefail
if [ "${ORVEX_ISOLATED:-}" != 1 ]; then
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(--map-root-user)   # an unprivileged user namespace
  exec env ORVEX_ISOLATED=1 unshare "${as_root[@]}" -n -p -f -m --mount-proc "$0" "$@"
fi
ip link set lo up
# A temporary folder of its own (TMPDIR): the fresh HOME, the browser's profile and the downloads
# vanish with the run. It is a new folder, not a mount over /tmp, so a checkout or build that
# lives under /tmp stays visible.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/orvex-isolated.XXXXXX")"
mount -t tmpfs -o size=2g tmpfs "$scratch"
status=0
TMPDIR="$scratch" "$@" || status=$?
umount "$scratch" && rmdir "$scratch"
exit "$status"
