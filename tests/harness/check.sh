# check.sh - sourced by the shell tests: check NAME COMMAND... counts COMMAND's verdict and names
# NAME where it fails; verdict prints the figures and succeeds only where nothing failed.
passed=0 failed=0
check() {
    local name=$1
    shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
verdict() {
    echo "$passed passed, $failed failed"
    ((failed == 0))
}
