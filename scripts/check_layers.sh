#!/usr/bin/env bash
# Checks the layers of the sources by their #include lines. Each folder may include only itself and the layers
# below it:
#   base <- platform <- core/common <- trust <- net <- install <- launcher <- core/app <- shell <- main
# The four feature folders of core are in that fixed order, so no two of them can include each other.
# Tools (the channel tool, the updater, the demo game) sit beside the shell: anything but the shell.
# A file-name include with no folder must name a file in the including file's own folder or a generated
# header. Prints every wrong include and exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

generated=" build_config.h vessa_version.h "

# The include prefixes a file under `dir` may use.
allowed_for() {
  case "$1" in
    src/base/*) echo "base/" ;;
    src/platform/*) echo "base/ platform/" ;;
    src/core/common/*) echo "base/ platform/ core/common/" ;;
    src/core/trust/*) echo "base/ platform/ core/common/ core/trust/" ;;
    src/core/net/*) echo "base/ platform/ core/common/ core/trust/ core/net/" ;;
    src/core/install/*) echo "base/ platform/ core/common/ core/trust/ core/net/ core/install/" ;;
    src/core/launcher/*) echo "base/ platform/ core/common/ core/trust/ core/net/ core/install/ core/launcher/" ;;
    src/core/app/*) echo "base/ platform/ core/" ;;
    src/shell/*) echo "base/ platform/ core/ shell/" ;;
    src/main.cpp) echo "base/ platform/ core/ shell/" ;;
    tools/*) echo "base/ platform/ core/" ;;
    *) echo "" ;;
  esac
}

bad=0
checked=0
while IFS= read -r file; do
  allowed=$(allowed_for "$file")
  [ -n "$allowed" ] || continue
  checked=$((checked + 1))
  while IFS= read -r line; do
    lineno=${line%%:*}
    inc=${line#*:}
    inc=${inc#*\"}
    inc=${inc%%\"*}
    ok=0
    if [[ "$inc" != */* ]]; then
      if [ -f "$(dirname "$file")/$inc" ] || [[ "$generated" == *" $inc "* ]]; then ok=1; fi
    else
      for prefix in $allowed; do
        if [[ "$inc" == "$prefix"* ]]; then ok=1; break; fi
      done
    fi
    if [ "$ok" -eq 0 ]; then
      echo "layers: $file:$lineno includes \"$inc\" (allowed: $allowed)" >&2
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h')

if [ "$bad" -ne 0 ]; then
  echo "layers: wrong includes found (see above)" >&2
  exit 1
fi
echo "layers: $checked source files include only their own layer and those below it"
