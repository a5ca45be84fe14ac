#!/bin/sh
# docs/ARCHITECTURE.md names functions with their files, as "`Name` (`path`)".
# Fails when a named file is gone or no longer holds the name, and when a path
# it mentions in backticks does not exist: a rename that forgets the page.
set -eu
root=${1:-$(dirname "$0")/../..}
doc="$root/docs/ARCHITECTURE.md"
[ -f "$doc" ] || { echo "architecture_test: $doc is missing" >&2; exit 1; }
pairs=$(grep -o '`[A-Za-z_][A-Za-z0-9_]*` (`[^`]*`)' "$doc" | sed 's/^`\([^`]*\)` (`\([^`]*\)`)$/\1 \2/' | sort -u)
[ -n "$pairs" ] || { echo "architecture_test: no \"\`Name\` (\`path\`)\" in $doc" >&2; exit 1; }
missing=$(echo "$pairs" | while read -r name path; do
  if [ ! -f "$root/$path" ]; then
    echo "$path (named for $name) does not exist"
  elif ! grep -qw "$name" "$root/$path"; then
    echo "$path does not mention $name"
  fi
done)
for path in $(grep -o '`\(src\|tests\|testhost\|docs\|scripts\|tools\)/[^` ]*`' "$doc" | tr -d '`' | sort -u); do
  [ -e "$root/$path" ] || missing="$missing
$path does not exist"
done
if [ -n "$(echo "$missing" | tr -d '\n')" ]; then
  echo "$missing" | sed '/^$/d; s/^/architecture_test: /' >&2
  exit 1
fi
echo "architecture_test: $(echo "$pairs" | wc -l) names found in their files"
