#!/usr/bin/env bash
# The English catalogue is current: lupdate run over the sources (as the build target
# update_translations runs it) on a copy of the .ts finds no new text (left unfinished) and no
# text that is gone (left vanished or obsolete).
#   usage: check_catalogue.sh LUPDATE SOURCE_DIR
set -euo pipefail
lupdate="${1:?usage: check_catalogue.sh LUPDATE SOURCE_DIR}"
root="${2:?usage: check_catalogue.sh LUPDATE SOURCE_DIR}"
ts="$root/resources/translations/kelvora_en.ts"
work="$(mktemp -d "${TMPDIR:-/tmp}/kelvora-ts.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/kelvora_en.ts"
cd "$root/src"
"$lupdate" -silent -locations none dialogs pages shell player/ui platform services watermark video \
  -ts "$work/kelvora_en.ts"
bad="$(grep -E 'type="(unfinished|vanished|obsolete)"' -A0 -B2 "$work/kelvora_en.ts" | grep -F '<source>' || true)"
if [ -n "$bad" ]; then
  echo "kelvora_en.ts is not current: these texts are new (translate them) or gone (run the build target" >&2
  echo "update_translations, which drops them):" >&2
  echo "$bad" >&2
  exit 1
fi
echo "kelvora_en.ts: $(grep -c '<message' "$work/kelvora_en.ts") texts, all translated"
