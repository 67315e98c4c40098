# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# The committed Unicode tables (client/base/unicode_tables.cpp) are what
# scripts/gen-unicode-tables.py writes from Debian's unicode-data.
unicode_tables_test() {
  if python3 "$KRV_ROOT/scripts/gen-unicode-tables.py" --check; then
    passed=$((passed + 1))
  else
    echo "client/base/unicode_tables.cpp differs; run scripts/gen-unicode-tables.py"
    failed=$((failed + 1)); status=1
  fi
}
task unicode-tables "Unicode tables match their generator" --expect 1 -- unicode_tables_test
