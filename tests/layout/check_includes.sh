#!/usr/bin/env bash
# Checks the direction of includes between the folders of src/: the widget-free libraries never
# include a widget folder, and no two folders include each other.
set -euo pipefail
src="${1:?usage: check_includes.sh SRC_DIR}"
cd "$src"

widget_free=(engine platform services watermark video player)
widgets=(dialogs pages shell player/ui)

# folder of a source file or of an include: player/ui is a folder of its own
folder_of() {
  case "$1" in
    player/ui/*) echo player/ui ;;
    */*) echo "${1%%/*}" ;;
    *) echo . ;;
  esac
}

edges="$(
  grep -rnoE '^#include "[^"]+"' --include='*.h' --include='*.cpp' . | sed -E 's#^\./##' |
    while IFS=: read -r file _ inc; do
      target="${inc#\#include \"}"; target="${target%\"}"
      [[ "$target" == */* ]] || continue   # same-folder includes
      from="$(folder_of "$file")"; to="$(folder_of "$target")"
      [ "$from" != "$to" ] && echo "$from $to $file"
    done | sort -u
)"

status=0
while read -r from to file; do
  [ -n "$from" ] || continue
  for w in "${widget_free[@]}"; do
    [ "$from" = "$w" ] || continue
    for u in "${widgets[@]}"; do
      if [ "$to" = "$u" ]; then echo "widget-free $from includes widget folder $to: $file"; status=1; fi
    done
  done
  if grep -q "^$to $from " <<<"$edges"; then echo "$from and $to include each other: $file"; status=1; fi
done <<<"$edges"

[ $status -eq 0 ] && echo "includes go one way: $(cut -d' ' -f1,2 <<<"$edges" | sort -u | wc -l) folder edges"
exit $status
