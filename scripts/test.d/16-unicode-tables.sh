# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh, whose passed, failed and status it sets
# The committed Unicode tables (client/base/unicode_tables.cpp) are what
# scripts/gen-unicode-tables.py writes from Debian's unicode-data.
echo "==> Unicode tables match their generator"
if python3 "$KRV_ROOT/scripts/gen-unicode-tables.py" --check; then
  passed=$((passed + 1))
else
  echo "FAILED: client/base/unicode_tables.cpp differs; run scripts/gen-unicode-tables.py"
  failed=$((failed + 1)); status=1
fi
