# Sourced by the benchmarks that run the program in private namespaces (root).
#
# run_in_namespaces ARGS... < script: runs the script as `bash -s ARGS` in private network,
# process and mount namespaces, and ends everything in them however the benchmark ends. The
# script is the namespace's first process: when it ends, the kernel ends every process left in
# the namespace. On an error, Ctrl+C, SIGTERM or SIGHUP of the benchmark, unshare is killed and
# --kill-child takes the namespace with it. The script's temporary files (TMPDIR) are removed
# once nothing in the namespace is left to write them. Returns the script's status.
run_in_namespaces() {
  local tmp inner status=0
  tmp="$(mktemp -d)"
  TMPDIR="$tmp" unshare -n -p -f --kill-child -m --mount-proc -- bash -s "$@" 0<&0 &
  inner=$!
  # shellcheck disable=SC2064 # the values of now
  trap "kill -KILL $inner 2>/dev/null || true; wait $inner 2>/dev/null || true; rm -rf '$tmp'; exit 143" \
    TERM INT HUP
  wait "$inner" || status=$?
  trap - TERM INT HUP
  rm -rf "$tmp"
  return "$status"
}
