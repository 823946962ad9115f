#!/usr/bin/env bash
# One function's main flow in a real X server: starts kelvora in an Xvfb display of its own and
# drives it with xdotool, as a user would:
#   home -> the function's tile -> "添加文件夹" -> folder picker: type the path of a folder of three
#   files, Return -> the strip shows three files -> "返回": nothing was designed, so no question ->
#   home -> the tile again -> "添加文件" -> file picker: type one file's path, Return -> one file
#   -> close button: nothing designed, so no question -> the program ends with status 0.
# The flow photo-add designs a text watermark before each of the two (the first is resized by its
# bottom-right corner dot, which must grow it, not move it): "返回" then asks the leave
# question (answered with Return) and the close button the exit question (answered by clicking
# "确定"). The export flows close without a question once every file is exported.
#
# The flow photo-add-export goes on after the three photos are listed: it types a text watermark,
# drags it to the bottom-right, applies it to all, exports, answers the finish notice and checks that
# each output differs from its source only in the bottom-right part; then exits as above.
#
# usage: smoke_flow.sh KELVORA FLOW OUTPUT_DIR
#   FLOW: video-remove video-add video-play video-remove-export video-add-export video-export-sigterm
#         photo-remove photo-add photo-add-export photo-remove-export photo-import-hostile
#         video-import-busy photo-deblend photo-add-template video-quality-export video-deblend
#         languages
# The flow photo-remove-export goes on after three photos carrying a magenta mark are listed: it
# draws a rectangle over the mark, applies it to all, exports, answers the finish notice and checks
# that no output shows the mark and that each changed only around it; then exits as above.
# The flow photo-deblend lists three textured photos carrying the same white text at 40 % opacity:
# "自动识别水印" must draw a rectangle over the text, "半透明水印还原" is ticked, the rectangle applied
# to all and exported; over the text each output must be close to the photo before the text was
# laid on it (PSNR), much closer than its source, and nothing may change away from the text.
# The flow video-play lists two videos from a folder instead: the first plays in the video area
# for two seconds, a click on the bar seeks, a click on the second card switches to the second
# video; grabs of the picture a second apart must differ, and so must the time text; then it exits
# as above.
# The flow video-remove-export lists two grey videos carrying a white box from a folder: it switches
# "选择框" on, draws a rectangle over the box on the playing video, turns "预览去除效果" on (the box
# must fade from the picture under the rectangle), applies the rectangle to all, exports,
# answers the finish notice and checks that in both outputs the box is gone and nothing changed
# away from it; then exits as above.
# The flow video-add-export lists two grey videos from a folder: it types a text watermark over the
# playing video, drags it to the bottom-right, applies it to all, exports, answers the finish notice
# and checks that both outputs show dark text in the bottom-right quarter and nothing changed
# elsewhere; then exits as above.
# The flow video-export-sigterm lists two long videos and starts their export as
# video-remove-export does; while the first one is being written the program gets SIGTERM: it must
# end by itself within 10 s, with status 0 and an orderly exit in its log, and leave no partial
# output behind.
# The flow photo-import-hostile imports, through "添加文件夹", a folder holding two photos beside
# a FIFO named pipe.jpg, an empty empty.jpg, a damaged damaged.mp4 and a 200-megapixel PNG (black,
# a few hundred kilobytes): the FIFO is never opened (a watcher on its writing side would see a
# reader), the summary names the FIFO and the empty file with the reason, the two photos get their
# thumbnails and the big photo is listed without one; then it exits as above.
# The flow video-import-busy imports, through "添加文件夹", a folder of one video beside a FIFO, an
# empty file and forty damaged videos of 4 MB each, which take seconds to probe. Once the busy cue
# shows over the upload page, it clicks "添加文件": the file picker must open while the import still
# runs (its end is not in the log yet), and the time from the click to the picker is printed (and,
# for comparison, that of a click on "添加文件" before the import started). The
# picker is closed with Escape; the import then ends with the video listed and a summary naming
# the bad files; then it exits as above.
# The flow photo-add-template lists two photos, types a text watermark holding placeholders, drags
# it to the bottom-right and saves it with "保存为模板" under a name typed into the name question;
# the program is closed (exit question answered) and started again; a second folder of two
# photos is listed, "使用模板" opens the template list and Return uses the saved template, which
# shows on the photo; "{name}_wm" is typed as the output name pattern; the export must name the
# outputs by it and change each only in its bottom-right quarter, and the two outputs' watermarks
# must differ (each says its own number and width).
# The flow video-quality-export lists two grey six-second videos carrying a white box, as
# video-remove-export does: it draws the rectangle over the box, types the range 00:00:02 to
# 00:00:04, picks "自定义码率" in "输出画质" and types 300 kbit/s, ticks "只处理所选时间段，保留完整视频",
# applies to all and exports. ffprobe and the encoder's own settings in each output must show the
# whole six seconds at 300 kbit/s; in the first the box shows at 1 s and is gone at 3 s; config.ini
# keeps both choices.
# The flow video-deblend lists two clips of a panned texture under a 45 % white logo, pauses the
# first, clicks "自动识别水印" (the rectangle it logs must cover the logo, IoU 0.7), ticks
# "半透明水印还原" and clicks "预览去除效果": the paused picture's logo area must then match a frame
# of the clean clip far closer than before. It applies to all and exports: each output's logo
# footprint must come within 36 dB PSNR of its clean clip (delogo reaches about 32).
# The flow languages runs the program with LANG=en_US.UTF-8: the home page and its menu, each of
# the four function pages with files listed, the import summary, the template list, the picture and
# list tabs, the font dialog, the exit question and the finish notice of an export; at each, F12
# makes the program write every visible text to its log (KELVORA_TEXT_DUMP), and none may hold a
# Chinese character. The texts and screenshots are kept as en-*.txt and en-*.png. Then it runs
# again with LANG=zh_CN.UTF-8 through the home page, a function page and the template list: no
# visible text may hold an English word of the translation (zh-*.txt, zh-*.png).
# On failure the screen, the program's log and its output are kept in OUTPUT_DIR.
set -uo pipefail  # no -e: every failure goes through fail, which keeps the evidence
export LC_ALL=C.UTF-8  # the typed paths hold non-ASCII characters

app="${1:?usage: smoke_flow.sh KELVORA FLOW OUTPUT_DIR}"
flow="${2:?usage: smoke_flow.sh KELVORA FLOW OUTPUT_DIR}"
out="${3:?usage: smoke_flow.sh KELVORA FLOW OUTPUT_DIR}"

# The main window is 1214x814 at the screen's top-left corner (there is no window manager).
# Home: two rows of two 350x215 tiles, 28 apart and centred: x 243..593 and 621..971, y 188..403
# and 437..652. Upload page: "添加文件夹" and "添加文件" at the top right, "返回" at the top left
# (also on the function page). Caption: close button at the right end.
case "$flow" in
  video-remove | video-play | video-remove-export | video-export-sigterm | video-import-busy | video-quality-export | \
    video-deblend)
    tile=(418 295) kind=video ;;
  video-add | video-add-export) tile=(796 295) kind=video ;;
  photo-remove | photo-remove-export | photo-deblend) tile=(418 544) kind=photo ;;
  photo-add | photo-add-export | photo-import-hostile | photo-add-template | languages) tile=(796 544) kind=photo ;;
  *) echo "unknown flow: $flow" >&2; exit 2 ;;
esac
add_folder=(1033 68)
add_file=(1143 68)
back=(45 67)
close_button=(1189 19)
parking=(600 800)  # over the bottom bar, away from every hover effect
tiles_area=728x464+243+188
# Photo add page: the text edit, "应用到全部" of the text tab, "开始导出"; a 4:3 photo fitted into
# the preview at x 561..1135, y 131..563, where a new text watermark starts centred.
text_edit=(250 240)
apply_all=(251 573)
begin_export=(1147 66)
preview_centre=(848 347)
preview_corner=(1128 556)
preview_area=574x432+561+131 preview_x0=561 preview_y0=131
# File strip: cards 277 px apart; the thumbnail of card k lies in x 151+277k..+96, y 640..736.
thumb_x0=159 thumb_pitch=277 thumb_crop=80x80 thumb_y=648

for tool in Xvfb xdotool xmodmap import compare convert ffmpeg; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/kelvora.sh installs it)" >&2; exit 1; }
done
[ -x "$app" ] || { echo "no program at $app" >&2; exit 1; }

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log "$out"/*.txt
work="$(mktemp -d "${TMPDIR:-/tmp}/kelvora-smoke-$flow.XXXXXX")"
data="$work/data"
log="$data/kelvora.log"
xvfb_pid="" app_pid="" display="" main_window=""
started=$SECONDS

cleanup() {
  for pid in "${fifo_watch_pid:-}" "$app_pid" "$xvfb_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A process that is still running (a zombie is not).
alive() {
  local state
  state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

step() { printf '== %3ds %s\n' "$((SECONDS - started))" "$*"; }

fail() {
  echo "FAILED ($flow): $*" >&2
  if [ -n "$display" ]; then
    import -display ":$display" -window root "$out/failure.png" 2>/dev/null && echo "screenshot: $out/failure.png" >&2
  fi
  [ -f "$log" ] && cp "$log" "$out/kelvora.log" && echo "program log: $out/kelvora.log" >&2
  [ -f "$work/app.txt" ] && cp "$work/app.txt" "$out/app.txt" && echo "program output: $out/app.txt" >&2
  exit 1
}

# wait_until SECONDS WHAT COMMAND...: polls the command until it succeeds.
wait_until() {
  local limit="$1" what="$2" deadline
  shift 2
  deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${limit}s waiting for: $what"
    sleep "${poll_seconds:-0.1}"
  done
}

x() { DISPLAY=":$display" xdotool "$@"; }
click() { x mousemove --sync "$1" "$2" click 1; }
shot() { import -display ":$display" -window root "$work/$1.png"; }
log_has() { [ -f "$log" ] && grep -qF -- "$1" "$log"; }

# The focused window, when it is a window other than the main window whose name matches the
# pattern; its name and geometry go to dialog_name, dialog_x, dialog_y, dialog_w, dialog_h.
dialog_focused() {
  local id name geometry
  id="$(x getwindowfocus 2>/dev/null)" || return 1
  [ -n "$id" ] && [ "$id" != "$main_window" ] || return 1
  name="$(x getwindowname "$id" 2>/dev/null)" || return 1
  [[ "$name" =~ $1 ]] || return 1
  geometry="$(x getwindowgeometry --shell "$id" 2>/dev/null)" || return 1
  eval "$(grep -E '^(X|Y|WIDTH|HEIGHT)=' <<<"$geometry")"
  dialog_name="$name" dialog_x="$X" dialog_y="$Y" dialog_w="$WIDTH" dialog_h="$HEIGHT"
}

no_dialog_focused() { ! dialog_focused '.'; }
picker_focused() { dialog_focused '.' && [ "$dialog_name" != 提示 ]; }  # the tips are titled 提示

# xdotool types a character missing from the keymap by binding it to a spare key for that one key
# press; the program may read the keymap after the binding is gone and lose the character. So the
# characters of the texts are bound to spare keys once, before the program starts.
bind_characters() {
  local chars c code spare=() i=0
  chars="$(printf '%s' "$*" | grep -o '[^ -~]' | sort -u)"
  mapfile -t spare < <(xmodmap -display ":$display" -pke | awk '$1 == "keycode" && NF == 3 { print $2 }' | sort -rn)
  while IFS= read -r c; do
    [ -n "$c" ] || continue
    [ "$i" -lt "${#spare[@]}" ] || fail "no spare key left for $c"
    printf -v code 'U%04X' "'$c"
    xmodmap -display ":$display" -e "keycode ${spare[i]} = $code $code" || fail "cannot bind $c to a key"
    i=$((i + 1))
  done <<<"$chars"
}

# drag FROM_X FROM_Y TO_X TO_Y STEPS: the left button held from one point to the other in steps.
drag() {
  local k
  x mousemove --sync "$1" "$2" mousedown 1
  for k in $(seq "$5"); do
    x mousemove --sync $(($1 + ($3 - $1) * k / $5)) $(($2 + ($4 - $2) * k / $5))
  done
  x mouseup 1
}

# Select what the picker's file-name field holds, type the path over it, press Return.
answer_picker() {
  x key --clearmodifiers ctrl+a
  x type --delay 8 -- "$1"
  x key Return
}

# Cards in the strip that show a thumbnail: the first k slots hold a picture with detail, the
# rest are flat background.
cards_shown() {
  local k sd count=0
  shot strip || return 1
  for k in 0 1 2 3; do
    sd="$(convert "$work/strip.png" -crop "$thumb_crop+$((thumb_x0 + k * thumb_pitch))+$thumb_y" +repage \
      -colorspace gray -format '%[fx:standard_deviation]' info: 2>/dev/null)" || return 1
    if awk -v s="$sd" 'BEGIN { exit !(s + 0 > 0.05) }'; then
      [ "$count" -eq "$k" ] || return 1  # a gap: not a strip of cards
      count=$((count + 1))
    fi
  done
  [ "$count" -eq "$1" ]
}

# The tiles look exactly as they did at start-up.
home_shown() {
  local differing
  shot home-again || return 1
  convert "$work/home.png" -crop "$tiles_area" +repage "$work/tiles-before.png" &&
    convert "$work/home-again.png" -crop "$tiles_area" +repage "$work/tiles-after.png" || return 1
  differing="$(compare -metric AE -fuzz 3% "$work/tiles-before.png" "$work/tiles-after.png" null: 2>&1)"
  [ "${differing%% *}" = 0 ]
}

# changed_bottom_right SOURCE OUTPUT: the changed pixels, trimmed to their bounding box (left in
# diff.png), lie in the bottom-right quarter, and something changed.
changed_bottom_right() {
  local w h box bw bh bx by name
  name="$(basename "$2")"
  read -r w h < <(identify -format '%w %h' "$1")
  compare -fuzz 2% "$1" "$2" -compose src -highlight-color white -lowlight-color black "$work/diff.png" 2>/dev/null
  box="$(convert "$work/diff.png" -trim -format '%w %h %X %Y' info: 2>/dev/null)"
  read -r bw bh bx by <<<"${box//+/}"
  [ -n "${by:-}" ] && [ "$bw" -lt "$w" ] || fail "$name does not differ from its source, or differs everywhere ($box)"
  [ "$bx" -ge $((w / 2)) ] && [ "$by" -ge $((h / 2)) ] || fail "$name changed outside the bottom-right quarter: $box of ${w}x$h"
}

# Output name = source title + random number + extension: the source whose title starts it.
source_of() {
  local f
  for f in "$folder"/*.png; do
    [[ "$1" == "$(basename "$f" .png)"* ]] && { echo "$f"; return; }
  done
}

# "应用到全部" at X Y, its question answered with Return, then "开始导出" and the finish notice
# closed by its caption's close button; the program must still run.
apply_to_all_and_export() {
  step "应用到全部, answered with Return"
  click "$1" "$2"
  wait_until 10 "the apply-to-all question" dialog_focused '^提示$'
  x key Return
  wait_until 10 "the question to close" no_dialog_focused
  export_all
}

# "开始导出" and the finish notice closed by its caption's close button; the program must still run.
export_all() {
  step "开始导出"
  click "${begin_export[@]}"
  wait_until 30 "the finish notice" dialog_focused '^提示$'
  wait_until 5 "the finish notice in the log" log_has "恭喜您，已为您成功处理${count}个文件。"
  # The notice's close button: 28x28 at the right of its 40-pixel caption, 8 from the edge.
  click $((dialog_x + dialog_w - 8 - 14)) $((dialog_y + 20))
  wait_until 10 "the finish notice to close" no_dialog_focused
  alive "$app_pid" || fail "kelvora ended after the export"
}

# The program ended, or a question came up instead.
ended() { ! alive "$app_pid"; }
ended_or_asked() { ended || dialog_focused '^提示$'; }
ended_or_asked_en() { ended || dialog_focused '^Notice$'; }

# Close button; with work designed and not exported the exit question comes and is answered by
# clicking "确定", otherwise the program ends without one. It must end with status 0.
close_the_program() {
  end_the_program "$@"
  step "passed"
  exit 0
}

end_the_program() {
  if [ "${1:-}" = asked ]; then
    step "close button, exit question answered by clicking 确定"
    click "${close_button[@]}"
    wait_until 10 "the exit question" dialog_focused '^提示$'
    wait_until 5 "the exit question's text in the log" log_has '文件未保存，是否退出软件？'
    # "确定" is the right-hand button: 116x32, 30 px from the right edge and 20 from the bottom.
    click $((dialog_x + dialog_w - 30 - 58)) $((dialog_y + dialog_h - 20 - 16))
  else
    step "close button: nothing unsaved, so no question"
    click "${close_button[@]}"
    wait_until 15 "kelvora to end" ended_or_asked
    ended || fail "closing asked a question though nothing was left unsaved"
    ! log_has '文件未保存，是否退出软件？' || fail "the exit question was asked"
  fi
  wait_until 15 "kelvora to end" ended
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "kelvora ended with status $status"
  log_has 'exiting with status 0' || fail "no orderly exit in the log"
}

# Video area of the video pages: the picture (a 4:3 video fills x 586..1110, y 104..497), the
# bar's rail at y 528 from x 531 to 1166, the text "nowtime" at its left below.
video_picture=400x300+650+150
video_bar=640x14+528+521
now_text=64x30+516+550
bar_three_quarters=(1007 528)

# ---- Fixtures: a folder with a space and non-ASCII characters in its name, three small files.
count=3
[ "$flow" = video-play ] || [ "$flow" = video-remove-export ] || [ "$flow" = video-add-export ] ||
  [ "$flow" = video-export-sigterm ] || [ "$flow" = photo-import-hostile ] || [ "$flow" = photo-add-template ] ||
  [ "$flow" = video-quality-export ] || [ "$flow" = video-deblend ] || [ "$flow" = languages ] && count=2
[ "$flow" = video-import-busy ] && count=1
step "making $count ${kind}s"
folder="$work/素材 ${kind}s"
mkdir -p "$folder" "$data" "$work/run" "$work/home" "$work/cache"
chmod 700 "$work/run"
printf '[Kelvora]\nversion=2.0.0\n' >"$data/config.ini"
sizes=(160x120 176x144 128x96)
[ "$flow" = photo-add-export ] || [ "$flow" = photo-add-template ] && sizes=(640x480 800x600 480x360)
[ "$flow" = photo-remove-export ] && sizes=(640x480 640x480 640x480)
# Photo remove page: the rectangle tool, "应用到全部"; the mark (photo pixels 400..519 x 360..419
# of a 640x480 photo) on the board, grown by a few pixels.
rect_tool=(196 163)
remove_apply_all=(251 535)
# "自动识别水印" beside "导入蒙版", and the box "半透明水印还原" beside "精细修复".
detect_button=(362 249)
unblend_box=(132 288)
# The text of the photo-deblend photos (640x480), in photo pixels, with room around it.
text_box=300x80+320+390
mark_from=(905 440)
mark_to=(1040 522)
for i in $(seq "$count"); do
  # video_frames OUTPUT N: frame N of a video output and of its source as src.png and out.png.
video_frames() {
  name="$(basename "$1")"
  source="$folder/视频 ${name:3:1}.mp4"
  [ -f "$source" ] || fail "no source for $name"
  ffmpeg -v error -y -i "$source" -vf "select=eq(n\,$2)" -frames:v 1 "$work/src.png" &&
    ffmpeg -v error -y -i "$1" -vf "select=eq(n\,$2)" -frames:v 1 "$work/out.png" || fail "$name: frame $2 does not decode"
}
# changed_box FUZZ: the bounding box of what differs between src.png and out.png, as bw bh bx by.
changed_box() {
  compare -fuzz "$1" "$work/src.png" "$work/out.png" -compose src -highlight-color white -lowlight-color black "$work/diff.png" 2>/dev/null
  box="$(convert "$work/diff.png" -trim -format '%w %h %X %Y' info: 2>/dev/null)"
  read -r bw bh bx by <<<"${box//+/}"
}

if [ "$flow" = video-remove-export ] || [ "$flow" = video-quality-export ]; then
    file="$folder/视频 $i.mp4"
    seconds=3
    [ "$flow" = video-quality-export ] && seconds=6
    ffmpeg -v error -f lavfi -i "color=c=0x808080:s=320x240:r=25:d=$seconds" \
      -f lavfi -i "sine=frequency=$((300 * i)):d=$seconds" -vf "drawbox=x=200:y=40:w=60:h=40:color=white:t=fill" \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest "$file" || fail "ffmpeg could not make $file"
  elif [ "$flow" = video-deblend ]; then
    # A panned texture under a 45 % white logo (a frame and bars, 100x40 at 200,180); the clean
    # clip is kept to compare with.
    file="$folder/视频 $i.mp4"
    convert -size 640x480 -seed $((i * 11)) plasma:fractal -blur 0x1 "$work/plasma $i.png" &&
      ffmpeg -v error -loop 1 -i "$work/plasma $i.png" -f lavfi -i "sine=frequency=$((300 * i)):d=3" \
        -vf "crop=320:240:'t*60':'t*30',format=yuv420p" -r 25 -t 3 -c:v libx264 -crf 12 -g 25 -c:a aac -shortest \
        "$work/clean $i.mp4" &&
      ffmpeg -v error -i "$work/clean $i.mp4" -f lavfi -i "color=c=white:s=100x40,format=rgba,geq=r=255:g=255:b=255:a='if(lt(X,3)+gt(X,96)+lt(Y,3)+gt(Y,36)+between(mod(X,16),6,9)*between(Y,10,29),115,0)'" \
        -filter_complex "[0:v][1]overlay=200:180:shortest=1" -c:v libx264 -crf 12 -g 25 -c:a copy "$file" ||
      fail "ffmpeg could not make $file"
  elif [ "$flow" = video-export-sigterm ]; then
    # Long and detailed enough that its export still runs when the signal comes.
    file="$folder/视频 $i.mp4"
    ffmpeg -v error -f lavfi -i "testsrc2=s=640x480:r=25:d=60" -f lavfi -i "sine=frequency=$((300 * i)):d=60" \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$file" || fail "ffmpeg could not make $file"
  elif [ "$flow" = video-add-export ]; then
    file="$folder/视频 $i.mp4"
    ffmpeg -v error -f lavfi -i "color=c=0x808080:s=320x240:r=25:d=3" -f lavfi -i "sine=frequency=$((300 * i)):d=3" \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$file" || fail "ffmpeg could not make $file"
  elif [ "$flow" = video-play ]; then
    file="$folder/视频 $i.mp4"
    source=(testsrc2 mandelbrot)
    ffmpeg -v error -f lavfi -i "${source[i - 1]}=s=320x240:r=25" -f lavfi -i "sine=frequency=$((300 * i))" -t 20 \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$file" || fail "ffmpeg could not make $file"
  elif [ "$flow" = photo-deblend ]; then
    file="$folder/照片 $i.png"
    convert -size 640x480 -seed $((i * 7)) plasma:fractal -blur 0x1.5 "$work/clean $i.png" &&
      convert "$work/clean $i.png" -font /usr/share/fonts/truetype/wqy/wqy-microhei.ttc -pointsize 60 \
        -fill 'rgba(255,255,255,0.4)' -annotate +330+450 KELVORA "$file" || fail "convert could not make $file"
  elif [ "$flow" = photo-remove-export ]; then
    file="$folder/照片 $i.png"
    ffmpeg -v error -f lavfi -i "color=c=0x406080:s=${sizes[i - 1]},geq=r='64+X/8':g='96+Y/8':b=128" \
      -vf "drawbox=x=400:y=360:w=120:h=60:color=0xFF00FF:t=fill" -frames:v 1 "$file" || fail "ffmpeg could not make $file"
  elif [ "$kind" = photo ]; then
    file="$folder/照片 $i.png"
    ffmpeg -v error -f lavfi -i "testsrc2=s=${sizes[i - 1]}" -frames:v 1 "$file" || fail "ffmpeg could not make $file"
  else
    file="$folder/视频 $i.mp4"
    ffmpeg -v error -f lavfi -i "testsrc2=s=${sizes[i - 1]}:r=10:d=1" -c:v libx264 -preset ultrafast \
      -pix_fmt yuv420p "$file" || fail "ffmpeg could not make $file"
  fi
done
single="$folder/$(basename "$file")"

# crc32: the CRC-32 of stdin as 4 big-endian bytes. gzip's trailer holds the same CRC (little-endian).
crc32() { gzip -c | tail -c 8 | head -c 4 | od -An -tx1 | awk '{ printf "\\x%s\\x%s\\x%s\\x%s", $4, $3, $2, $1 }'; }
be32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
# png_bomb FILE W H: a valid black 8-bit RGB PNG of W x H whose rows are all zeros, compressed by
# gzip into a zlib stream (its deflate data between gzip's 10-byte header and 8-byte trailer).
png_bomb() {
  local w="$2" h="$3" raw ihdr idat
  raw=$((h * (1 + 3 * w)))
  ihdr="$work/ihdr" idat="$work/idat"
  { printf 'IHDR'; printf "$(be32 "$w")$(be32 "$h")"; printf '\x08\x02\x00\x00\x00'; } >"$ihdr"
  {
    printf 'IDAT\x78\x01'
    head -c "$raw" /dev/zero | gzip -1 -n | tail -c +11 | head -c -8
    printf "$(be32 $(((raw % 65521) << 16 | 1)))"  # Adler-32 of zeros: a = 1, b = length mod 65521
  } >"$idat"
  {
    printf '\x89PNG\r\n\x1a\n'
    printf "$(be32 13)"; cat "$ihdr"; printf "$(crc32 <"$ihdr")"
    printf "$(be32 $(($(stat -c %s "$idat") - 4)))"; cat "$idat"; printf "$(crc32 <"$idat")"
    printf "$(be32 0)IEND\xae\x42\x60\x82"
  } >"$1"
}

fifo_watch_pid=""
if [ "$flow" = video-import-busy ]; then
  step "adding a FIFO, an empty file and forty damaged videos"
  # Random bytes: the probe reads a few megabytes of each and tries every container on them.
  head -c 4000000 /dev/urandom >"$work/damaged" || fail "cannot write $work/damaged"
  for i in $(seq -w 40); do ln "$work/damaged" "$folder/damaged $i.mp4" || fail "ln failed"; done
  : >"$folder/empty.mp4"
  mkfifo "$folder/pipe.mp4" || fail "mkfifo failed"
  fifo="$folder/pipe.mp4"
fi
if [ "$flow" = photo-import-hostile ]; then
  step "adding a FIFO, an empty file, a damaged video and a 200-megapixel PNG"
  png_bomb "$folder/照片 9.png" 14142 14142
  identify -ping -format '%w %h' "$folder/照片 9.png" | grep -qx '14142 14142' || fail "the big PNG is not readable"
  : >"$folder/empty.jpg"
  head -c 3000 /dev/urandom >"$folder/damaged.mp4"
  mkfifo "$folder/pipe.jpg" || fail "mkfifo failed"
  fifo="$folder/pipe.jpg"
fi
if [ -n "${fifo:-}" ]; then
  # Opening the FIFO for writing succeeds only while something has it open for reading; it also
  # lets that reader go on, so a reader that blocks fails the flow rather than hanging it.
  (
    while :; do
      timeout 0.2 bash -c ': >"$1"' _ "$fifo" 2>/dev/null && : >"$work/fifo-opened"
      sleep 0.05
    done
  ) &
  fifo_watch_pid=$!
fi

# ---- An X server of its own on a free display.
step "starting Xvfb"
Xvfb -displayfd 3 -screen 0 1280x864x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.txt" 2>&1 &
xvfb_pid=$!
display_known() { display="$(tr -dc 0-9 <"$work/display")"; [ -n "$display" ]; }
wait_until 15 "Xvfb to report its display" display_known
second="$work/第二批 photos"  # photo-add-template's second batch
bind_characters "$folder" "$single" "$second"

main_window_shown() {
  alive "$app_pid" || fail "kelvora ended at start-up"
  main_window="$(x search --onlyvisible --name '^Kelvora$' 2>/dev/null | head -n 1)"
  [ -n "$main_window" ]
}
painted() { shot home && [ "$(convert "$work/home.png" -crop "$tiles_area" +repage -format '%[fx:standard_deviation>0.02]' info:)" = 1 ]; }
start_kelvora() {
  step "starting kelvora on :$display"
  env -i PATH="$PATH" LANG="${run_lang:-C.UTF-8}" DISPLAY=":$display" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy \
    KELVORA_TEXT_DUMP="${text_dump:-}" \
    KELVORA_DATA_DIR="$data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CACHE_HOME="$work/cache" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    "$app" >>"$work/app.txt" 2>&1 &
  app_pid=$!
  wait_until 20 "the main window" main_window_shown
  eval "$(x getwindowgeometry --shell "$main_window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  [ "$WIDTH x $HEIGHT at $X,$Y" = "1214 x 814 at 0,0" ] || fail "main window is $WIDTH x $HEIGHT at $X,$Y, not 1214 x 814 at 0,0"
  x mousemove --sync "${parking[@]}"
  wait_until 10 "the home page to be painted" painted
}
[ "$flow" = languages ] && run_lang=en_US.UTF-8 text_dump=1
start_kelvora

if [ "$flow" = languages ]; then
  en="$work/en"  # plain ASCII names: any Chinese on the screen then comes from the program
  mkdir -p "$en/videos" "$en/photos" "$en/mixed"
  for i in 1 2; do
    ffmpeg -v error -f lavfi -i "testsrc2=s=160x120:r=10:d=1" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
      "$en/videos/clip $i.mp4" || fail "ffmpeg could not make clip $i"
    ffmpeg -v error -f lavfi -i "testsrc2=s=${sizes[i - 1]}" -frames:v 1 "$en/photos/shot $i.png" || fail "ffmpeg could not make shot $i"
    cp "$en/photos/shot $i.png" "$en/mixed/"
  done
  : >"$en/mixed/empty.jpg"
  dumps=0
  # visible_texts NAME: F12, the texts of the dump in NAME.txt, the screen in NAME.png (both kept).
  visible_texts() {
    step "the texts of $1"
    dumps=$((dumps + 1))
    x mousemove "${parking[@]}"  # no --sync: it waits for a move that never comes when already there
    sleep 0.3
    x key F12
    wait_until 10 "the visible texts of $1 in the log" log_has "visible texts end $dumps"
    sed -n "/visible texts begin $dumps\$/,/visible texts end $dumps\$/p" "$log" | grep -F 'visible text: ' |
      sed 's/.*visible text: //' >"$out/$1.txt"
    [ -s "$out/$1.txt" ] || fail "no visible texts in the dump of $1"
    shot "$1"
    cp "$work/$1.png" "$out/$1.png"
  }
  no_chinese() {
    visible_texts "$1"
    ! cut -f1 "$out/$1.txt" | grep -P '[\x{3000}-\x{303f}\x{4e00}-\x{9fff}\x{ff00}-\x{ffef}]' >&2 ||
      fail "Chinese on the screen of $1 (above; see $out/$1.png)"
  }
  # open_function NAME TILE_X TILE_Y FOLDER ADDED LEFT_OUT: the tile, "Add folder" with FOLDER.
  open_function() {
    local name="$1"
    shift
    click "$1" "$2"
    no_chinese "en-upload-$name"
    click "${add_folder[@]}"
    wait_until 10 "the folder picker to open with the focus" picker_focused
    answer_picker "$3"
    wait_until 15 "the folder import in the log" log_has "import of ${kind}s from \"$3\": $4 added, $5 left out"
  }
  go_home() {
    click "${back[@]}"
    x mousemove --sync "${parking[@]}"
    wait_until 10 "the home page again" home_shown
  }
  step "English: home"
  grep -qF 'user interface in English' "$log" || fail "the program did not choose English for en_US.UTF-8"
  no_chinese en-home
  click 1069 19
  no_chinese en-menu
  grep -q '^Check for updates' "$out/en-menu.txt" || fail "the menu's texts are not in the dump"
  x key Escape
  step "English: remove from videos"
  kind=video
  open_function video-remove 418 295 "$en/videos" 2 0
  no_chinese en-video-remove
  go_home
  step "English: watermark videos"
  open_function video-add 796 295 "$en/videos" 2 0
  no_chinese en-video-add
  go_home
  step "English: remove from photos, with the import summary"
  kind=photo
  open_function photo-remove 418 544 "$en/mixed" 2 1
  wait_until 10 "the import summary" dialog_focused '^Notice$'
  no_chinese en-import-summary
  x key Return
  wait_until 10 "the summary to close" no_dialog_focused
  no_chinese en-photo-remove
  go_home
  step "English: watermark photos, the template list, the exit question, the finish notice"
  open_function photo-add 796 544 "$en/photos" 2 0
  no_chinese en-photo-add
  click 251 152
  no_chinese en-photo-add-picture
  click 400 152
  no_chinese en-photo-add-list
  click 101 152
  click 128 316
  wait_until 10 "the font dialog" dialog_focused '^Font style$'
  no_chinese en-font-dialog
  # Escape from the font list, where the focus is: the whole dialog closes, no empty frame stays.
  x key Escape
  wait_until 10 "the font dialog to close" no_dialog_focused
  click 424 116
  wait_until 10 "the template list" dialog_focused '^Use template$'
  no_chinese en-template-list
  x key Escape
  wait_until 10 "the template list to close" no_dialog_focused
  click "${text_edit[@]}"
  x type --delay 20 -- "Mark"
  click "${close_button[@]}"
  wait_until 10 "the exit question" dialog_focused '^Notice$'
  no_chinese en-exit-question
  x key Escape
  wait_until 10 "the exit question to close" no_dialog_focused
  alive "$app_pid" || fail "kelvora ended though the exit question was not answered yes"
  click "${begin_export[@]}"
  wait_until 30 "the finish notice" dialog_focused '^Notice$'
  no_chinese en-finish-notice
  click $((dialog_x + dialog_w - 8 - 14)) $((dialog_y + 20))
  wait_until 10 "the finish notice to close" no_dialog_focused
  click "${close_button[@]}"
  wait_until 15 "kelvora to end" ended_or_asked_en
  if ! ended; then
    x key Return
  fi
  wait_until 15 "kelvora to end" ended
  wait "$app_pid" || fail "kelvora ended with status $?"
  app_pid=""

  step "Chinese: home, a function page, the template list"
  # Words of the English translation; those the Chinese sources or the paths hold are no sign.
  ts="$(dirname "$0")/../../resources/translations/kelvora_en.ts"
  words() { grep -oE '[A-Za-z]{4,}' | tr 'A-Z' 'a-z' | sort -u; }
  sed -n 's/.*<\(translation\|numerusform\)>\(.*\)<\/\(translation\|numerusform\)>.*/\2/p' "$ts" | words >"$work/en-words"
  [ "$(wc -l <"$work/en-words")" -gt 100 ] || fail "no English words read from $ts"
  { sed -n 's/.*<source>\(.*\)<\/source>.*/\1/p' "$ts"; echo "Kelvora $work $folder"; } | words >"$work/zh-words"
  comm -23 "$work/en-words" "$work/zh-words" >"$work/english-only"
  no_english() {
    local found
    visible_texts "$1"
    found="$(cut -f1 "$out/$1.txt" | words | comm -12 - "$work/english-only" | tr '\n' ' ')"
    [ -z "$found" ] || fail "English on the Chinese screen of $1: $found (see $out/$1.png)"
  }
  mv "$log" "$work/english-run.log"
  run_lang=zh_CN.UTF-8 dumps=0
  start_kelvora
  grep -qF 'user interface in Chinese' "$log" || fail "the program did not choose Chinese for zh_CN.UTF-8"
  no_english zh-home
  click "${tile[@]}"
  click "${add_folder[@]}"
  wait_until 10 "the folder picker to open with the focus" picker_focused
  answer_picker "$folder"
  wait_until 15 "the folder import in the log" log_has "import of photos from \"$folder\": 2 added, 0 left out"
  no_english zh-photo-add
  click 424 116
  wait_until 10 "the template list" dialog_focused '^使用模板$'
  no_english zh-template-list
  x key Escape
  wait_until 10 "the template list to close" no_dialog_focused
  close_the_program
fi

if [ "$flow" = photo-import-hostile ]; then
  step "tile, then 添加文件夹 with the hostile folder"
  click "${tile[@]}"
  click "${add_folder[@]}"
  wait_until 10 "the folder picker to open with the focus" picker_focused
  answer_picker "$folder"
  # Three listed (the big photo among them); the FIFO, the empty file and the video left out.
  wait_until 20 "the folder import in the log" log_has "import of photos from \"$folder\": 3 added, 3 left out, 3 in the list"
  wait_until 10 "the import summary" dialog_focused '^提示$'
  summary="$(grep -F 'dialog "提示" shown: "'"$folder"'"' "$log")"
  for named in 'empty.jpg：文件为空' 'pipe.jpg：不是普通文件'; do
    grep -qF -- "$named" <<<"$summary" || fail "the summary does not say \"$named\": $summary"
  done
  shot summary
  cp "$work/summary.png" "$out/summary.png"
  x key Return
  wait_until 10 "the summary to close" no_dialog_focused
  x mousemove --sync "${parking[@]}"
  wait_until 15 "two cards with thumbnails, the big photo's without" cards_shown 2
  cp "$work/strip.png" "$out/hostile-folder.png"
  [ ! -e "$work/fifo-opened" ] || fail "something opened the FIFO for reading"
  close_the_program
fi

# import_folder FOLDER COUNT: the tile, "添加文件夹" with the folder, COUNT cards with thumbnails.
import_folder() {
  step "tile, then 添加文件夹 with \"$1\""
  click "${tile[@]}"
  click "${add_folder[@]}"
  wait_until 10 "the folder picker to open with the focus" picker_focused
  answer_picker "$1"
  wait_until 10 "the folder import in the log" log_has "import of ${kind}s from \"$1\": $2 added, 0 left out, $2 in the list"
  x mousemove --sync "${parking[@]}"
  wait_until 15 "$2 cards with thumbnails in the strip" cards_shown "$2"
}

if [ "$flow" = photo-add-template ]; then
  # The template buttons at the right of the page title.
  save_template=(313 116) use_template=(424 116)
  name_pattern=(362 505)  # the output name pattern beside the folder buttons
  mkdir -p "$second"
  for i in 3 4; do
    ffmpeg -v error -f lavfi -i "testsrc2=s=${sizes[i - 2]}" -frames:v 1 "$second/照片 $i.png" || fail "ffmpeg could not make photo $i"
  done
  import_folder "$folder" "$count"
  step "typing a text watermark that fills itself in"
  click "${text_edit[@]}"
  x type --delay 20 -- "No.{index:2} {width}"
  sleep 0.3
  drag "${preview_centre[@]}" "${preview_corner[@]}" 8
  x mousemove --sync "${parking[@]}"
  shot designed
  cp "$work/designed.png" "$out/designed.png"
  step "保存为模板, named in the name question"
  click "${save_template[@]}"
  wait_until 10 "the name question" dialog_focused '^保存为模板$'
  x type --delay 20 -- "corner mark"
  x key Return
  wait_until 10 "the saved notice" dialog_focused '^提示$'
  wait_until 5 "the saved notice in the log" log_has '模板已保存'
  x key Return
  wait_until 10 "the notice to close" no_dialog_focused
  saved="$data/templates/corner mark"
  [ -f "$saved/design.json" ] && [ -f "$saved/preview.png" ] || fail "no template in $saved"
  grep -qF 'No.{index:2} {width}' "$saved/design.json" || fail "the template does not hold the text as typed"
  end_the_program asked
  mv "$log" "$work/first-run.log"  # the second run's questions are looked for in its own log
  start_kelvora
  import_folder "$second" 2
  step "使用模板: the list, Return uses the first"
  click "${use_template[@]}"
  wait_until 10 "the template list" dialog_focused '^使用模板$'
  sleep 0.3
  shot templates
  cp "$work/templates.png" "$out/templates.png"
  x key Return
  wait_until 10 "the template list to close" no_dialog_focused
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot used
  cp "$work/used.png" "$out/template-used.png"
  step "an output name pattern in 文件名"
  click "${name_pattern[@]}"
  x type --delay 20 -- "{name}_wm"
  export_all
  step "checking the two outputs"
  outputs=("$second"/Kelvora/*.png)
  [ "${#outputs[@]}" -eq 2 ] && [ -f "${outputs[0]}" ] || fail "expected two outputs in $second/Kelvora"
  [ "$(basename "${outputs[0]}")|$(basename "${outputs[1]}")" = "照片 3_wm.png|照片 4_wm.png" ] ||
    fail "the outputs are not named by the pattern: ${outputs[*]}"
  k=0
  for output in "${outputs[@]}"; do
    name="$(basename "$output")"
    source="$second/${name:0:4}.png"
    [ -f "$source" ] || fail "no source for $name"
    changed_bottom_right "$source" "$output"
    # The mark itself, scaled to one height: the two say different things.
    convert "$work/diff.png" -trim +repage -resize x40 "$work/mark-$k.png"
    k=$((k + 1))
    cp "$output" "$out/output-$k.png"
  done
  convert "$work/mark-0.png" -resize '200x40!' "$work/m0.png" && convert "$work/mark-1.png" -resize '200x40!' "$work/m1.png" ||
    fail "cannot scale the marks"
  differing="$(compare -metric AE -fuzz 20% "$work/m0.png" "$work/m1.png" null: 2>&1)"
  [ "${differing%% *}" -gt 100 ] 2>/dev/null || fail "the two outputs carry the same mark ($differing pixels differ)"
  close_the_program
fi

if [ "$flow" = video-import-busy ]; then
  # The busy cue: a dark badge in the middle of the page area.
  cue_area=240x60+487+390
  cue_shown() {
    local differing
    no_dialog_focused || return 1  # the summary at the end would differ as well
    shot busy || return 1
    convert "$work/upload.png" -crop "$cue_area" +repage "$work/cue-before.png" &&
      convert "$work/busy.png" -crop "$cue_area" +repage "$work/cue-now.png" || return 1
    differing="$(compare -metric AE -fuzz 10% "$work/cue-before.png" "$work/cue-now.png" null: 2>&1)"
    [ "${differing%% *}" -gt 1000 ] 2>/dev/null
  }
  import_ended() { log_has "import of videos from \"$folder\""; }
  # picker_after_click X Y: clicks, waits for the file picker, sets answered_ms, closes it.
  picker_after_click() {
    local clicked_ms
    clicked_ms="$(date +%s%3N)"
    click "$1" "$2"
    poll_seconds=0.01 wait_until 10 "the file picker to open" picker_focused
    answered_ms=$(($(date +%s%3N) - clicked_ms))
  }
  close_picker() {
    x key Escape
    wait_until 10 "the file picker to close" no_dialog_focused
  }
  step "tile, then 添加文件 with no import running, for comparison"
  click "${tile[@]}"
  picker_after_click "${add_file[@]}"
  echo "answered ${answered_ms} ms after the click, with no import"
  close_picker
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot upload
  step "添加文件夹 with a folder that takes seconds to probe"
  click "${add_folder[@]}"
  wait_until 10 "the folder picker to open with the focus" picker_focused
  answer_picker "$folder"
  wait_until 10 "the folder picker to close" no_dialog_focused
  x mousemove --sync "${parking[@]}"
  wait_until 10 "the busy cue over the upload page" cue_shown
  cp "$work/busy.png" "$out/busy.png"
  ! import_ended || fail "the import ended before the window was tried: the fixture probes too fast"
  step "添加文件 while the import runs"
  picker_after_click "${add_file[@]}"
  ! import_ended || fail "the file picker opened only after the import had ended"
  echo "answered ${answered_ms} ms after the click, during the import"
  close_picker
  wait_until 60 "the folder import in the log" log_has "import of videos from \"$folder\": 1 added, 42 left out, 1 in the list"
  wait_until 10 "the import summary" dialog_focused '^提示$'
  summary="$(grep -F 'dialog "提示" shown: "'"$folder"'"' "$log")"
  for named in 'empty.mp4：文件为空' 'pipe.mp4：不是普通文件' 'damaged 01.mp4：无法读取'; do
    grep -qF -- "$named" <<<"$summary" || fail "the summary does not say \"$named\": $summary"
  done
  x key Return
  wait_until 10 "the summary to close" no_dialog_focused
  [ ! -e "$work/fifo-opened" ] || fail "something opened the FIFO for reading"
  close_the_program
fi

# ---- Round one: a folder of three files.
step "tile, then 添加文件夹"
click "${tile[@]}"
click "${add_folder[@]}"
wait_until 10 "the folder picker to open with the focus" picker_focused
step "typing the folder path into the picker \"$dialog_name\""
answer_picker "$folder"
wait_until 10 "the folder import in the log" log_has "import of ${kind}s from \"$folder\": $count added, 0 left out, $count in the list"
x mousemove --sync "${parking[@]}"
wait_until 15 "$count cards with thumbnails in the strip" cards_shown "$count"
cp "$work/strip.png" "$out/three-files.png"

if [ "$flow" = photo-add-export ]; then
  step "typing a text watermark"
  click "${text_edit[@]}"
  x type --delay 20 -- "Kelvora"
  sleep 0.3
  step "dragging it to the bottom-right"
  drag "${preview_centre[@]}" "${preview_corner[@]}" 8
  apply_to_all_and_export "${apply_all[@]}"
  step "checking the three outputs"
  outputs=("$folder"/Kelvora/*.png)
  [ "${#outputs[@]}" -eq 3 ] && [ -f "${outputs[0]}" ] || fail "expected three outputs in $folder/Kelvora"
  for output in "${outputs[@]}"; do
    name="$(basename "$output")"
    source="$(source_of "$name")"
    [ -n "$source" ] || fail "no source for $name"
    changed_bottom_right "$source" "$output"
  done
  cp "${outputs[0]}" "$out/output.png"
  close_the_program
fi

# grab NAME GEOMETRY: a screenshot cut to GEOMETRY. differ A B PIXELS: more than PIXELS differ.
grab() { shot "$1" && convert "$work/$1.png" -crop "$2" +repage "$work/$1-crop.png"; }
differ() {
  local n
  n="$(compare -metric AE -fuzz 3% "$work/$1-crop.png" "$work/$2-crop.png" null: 2>&1)"
  [ "${n%% *}" -gt "$3" ] 2>/dev/null
}
# The picture and the time text change within a second of playback.
playing() {
  grab "$1-picture" "$video_picture" && grab "$1-time" "$now_text" || fail "no screenshot"
  sleep 1
  grab "$1-picture-later" "$video_picture" && grab "$1-time-later" "$now_text" || fail "no screenshot"
  differ "$1-picture" "$1-picture-later" 2000 || fail "$1: the picture did not move within a second"
  differ "$1-time" "$1-time-later" 10 || fail "$1: the time text did not advance within a second"
}

if [ "$flow" = video-play ]; then
  step "the first video plays for two seconds"
  wait_until 10 "the first video to play" log_has "playing \"$folder/视频 1.mp4\""
  sleep 2
  playing first
  cp "$work/first-picture-later.png" "$out/playing.png"
  step "a click at three quarters of the bar"
  grab bar-before "$video_bar"
  click "${bar_three_quarters[@]}"
  x mousemove --sync "${parking[@]}"
  sleep 0.5
  grab bar-after "$video_bar"
  differ bar-before bar-after 200 || fail "the bar did not jump to the click"
  playing seeked
  step "switching to the second video"
  click $((thumb_x0 + thumb_pitch + 40)) $((thumb_y + 40))
  x mousemove --sync "${parking[@]}"
  wait_until 10 "the second video to play" log_has "playing \"$folder/视频 2.mp4\""
  sleep 1
  playing second
  differ seeked-picture-later second-picture 2000 || fail "the second video looks like the first"
  cp "$work/second-picture-later.png" "$out/second.png"
  close_the_program
fi

# Video remove page: "选择框" and "应用到全部" on the left; the box (pixels 200..259 x 40..79 of the
# 320x240 picture shown at x 593..1103, y 114..497) on the video, grown by a few pixels.
draw_button=(67 208)
vd_apply_all=(161 208)
vd_preview=(277 208)
box_from=(902 168)
box_to=(1018 252)
# outputs: the two videos an export wrote.
two_video_outputs() {
  outputs=("$folder"/Kelvora/*.mp4)
  [ "${#outputs[@]}" -eq 2 ] && [ -f "${outputs[0]}" ] || fail "expected two outputs in $folder/Kelvora"
}
# Shows the design in screenshot NAME (kept), then "应用到全部" at X Y and the export; outputs
# holds the two outputs then.
shoot_and_export_two() {
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot "$1"
  cp "$work/$1.png" "$out/$1.png"
  apply_to_all_and_export "$2" "$3"
  step "checking the two outputs"
  two_video_outputs
}

# Waits for the first video to play, switches "选择框" on and draws a rectangle over the box.
rectangle_over_the_box() {
  step "the first video plays; 选择框, a rectangle over the box"
  wait_until 10 "the first video to play" log_has "playing \"$folder/视频 1.mp4\""
  click "${draw_button[@]}"
  drag "${box_from[@]}" "${box_to[@]}" 6
}

if [ "$flow" = video-remove-export ]; then
  rectangle_over_the_box
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot drawn
  cp "$work/drawn.png" "$out/drawn.png"
  step "预览去除效果: the box fades under the rectangle"
  # Inside the rectangle (which tints what lies under it) the white box turns grey.
  box_level() { convert "$work/$1.png" -crop 80x50+920+185 +repage -colorspace gray -format '%[fx:mean]' info:; }
  before="$(box_level drawn)"
  click "${vd_preview[@]}"
  x mousemove --sync "${parking[@]}"
  previewed() { shot previewed && awk -v a="$before" -v b="$(box_level previewed)" 'BEGIN { exit !(b + 0.15 < a + 0) }'; }
  wait_until 5 "the box to fade in the preview (before: $before)" previewed
  cp "$work/previewed.png" "$out/previewed.png"
  apply_to_all_and_export "${vd_apply_all[@]}"
  step "checking the two outputs"
  two_video_outputs
  for output in "${outputs[@]}"; do
    for n in 5 40 70; do
      video_frames "$output" "$n"
      # The white box is gone: its area is as grey as the rest.
      mean="$(convert "$work/out.png" -crop 60x40+200+40 +repage -colorspace gray -format '%[fx:mean]' info:)"
      awk -v m="$mean" 'BEGIN { exit !(m + 0 < 0.6) }' || fail "$name frame $n: the box is still there (mean $mean)"
      # Everything changed lies around the box.
      changed_box 3%
      [ -n "${by:-}" ] || fail "$name does not differ from its source"
      [ "$bx" -ge 180 ] && [ "$by" -ge 24 ] && [ $((bx + bw)) -le 280 ] && [ $((by + bh)) -le 96 ] ||
        fail "$name frame $n changed away from the box: $box"
    done
  done
  cp "$work/out.png" "$out/output.png"
  close_the_program
fi

if [ "$flow" = video-deblend ]; then
  vd_detect=(89 252)
  vd_unblend=(161 252)
  pause_button=(848 565)
  # The logo's inside (clear of a rectangle's frame) in the picture's own pixels, and the picture
  # on the screen (510x383 at 593,114).
  inside=94x34+203+183
  # nearest_clean SHOT: the least RMSE (0 to 1) between the logo's inside in the screenshot SHOT and
  # in any frame of the first clean clip (the paused picture is one of them), one ffmpeg run.
  nearest_clean() {
    convert "$work/$1.png" -crop 510x383+593+114 +repage -resize '320x240!' -crop "$inside" +repage "$work/$1-inside.png"
    ffmpeg -v error -i "$work/clean 1.mp4" -loop 1 -i "$work/$1-inside.png" -lavfi \
      "[0:v]crop=${inside//[x+]/:},format=gray[a];[1:v]format=gray[b];[a][b]psnr=stats_file=$work/$1-psnr.log:shortest=1" \
      -f null - 2>/dev/null || { echo 1; return; }  # no match at all
    grep -o 'mse_avg:[0-9.]*' "$work/$1-psnr.log" | cut -d: -f2 | sort -g | head -1 |
      awk 'BEGIN { best = 1 } NR == 1 { best = sqrt($1) / 255 } END { printf "%.6f", best }'
  }
  step "the first video plays, then pauses"
  wait_until 10 "the first video to play" log_has "playing \"$folder/视频 1.mp4\""
  sleep 0.5
  click "${pause_button[@]}"
  x mousemove --sync "${parking[@]}"
  sleep 0.5
  shot paused
  before="$(nearest_clean paused)"
  step "自动识别水印 frames the logo"
  click "${vd_detect[@]}"
  wait_until 20 "the detection in the log" log_has 'detection found '
  found="$(grep -o 'detection found [0-9]*,[0-9]*,[0-9]*,[0-9]*' "$log" | head -1 | cut -d' ' -f3)"
  IFS=, read -r fx fy fw fh <<<"$found"
  # Intersection over union with the true box (200,180,100,40).
  iou="$(awk -v x="$fx" -v y="$fy" -v w="$fw" -v h="$fh" 'BEGIN {
    ix = (x + w < 300 ? x + w : 300) - (x > 200 ? x : 200); iy = (y + h < 220 ? y + h : 220) - (y > 180 ? y : 180);
    i = (ix > 0 && iy > 0) ? ix * iy : 0; print i / (w * h + 4000 - i) }')"
  awk -v v="$iou" 'BEGIN { exit !(v >= 0.7) }' || fail "the rectangle found ($found) misses the logo (IoU $iou)"
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot detected
  cp "$work/detected.png" "$out/detected.png"
  step "半透明水印还原, 预览去除效果: the paused picture is the clean one"
  click "${vd_unblend[@]}"
  click "${vd_preview[@]}"
  x mousemove --sync "${parking[@]}"
  wait_until 30 "the unblended preview in the log" log_has "unblending previewed on $folder/视频 1.mp4"
  unblended() { shot previewed && awk -v a="$before" -v b="$(nearest_clean previewed)" 'BEGIN { exit !(b + 0 < a / 3) }'; }
  wait_until 20 "the paused picture to match a clean frame (before: $before)" unblended
  step "RMSE to the nearest clean frame: $before with the logo, $(nearest_clean previewed) previewed"
  cp "$work/previewed.png" "$out/previewed.png"
  apply_to_all_and_export "${vd_apply_all[@]}"
  step "checking the two outputs against the clean clips"
  two_video_outputs
  for output in "${outputs[@]}"; do
    name="$(basename "$output")"
    psnr="$(ffmpeg -i "$output" -i "$work/clean ${name:3:1}.mp4" -filter_complex \
      "[0:v]crop=100:40:200:180,format=gray[a];[1:v]crop=100:40:200:180,format=gray[b];[a][b]psnr" -f null - 2>&1 |
      grep -o 'average:[0-9.]*' | cut -d: -f2)"
    # delogo reaches 31 to 33 dB here, the logo left in about 15, unblending 38 to 42.
    awk -v p="$psnr" 'BEGIN { exit !(p + 0 >= 36) }' || fail "$name: the logo's footprint is at ${psnr:-?} dB of the clean clip"
    step "$name: the logo's footprint at $psnr dB of the clean clip"
  done
  close_the_program
fi

if [ "$flow" = video-quality-export ]; then
  # Video remove page, as in video-remove-export; below the time rows "输出画质" (its spin box
  # comes after it in the focus chain) and the keep-outside box.
  start_second=(225 314)
  end_second=(225 347)
  quality_combo=(280 387)
  keep_outside=(39 415)
  rectangle_over_the_box
  step "range 00:00:02 to 00:00:04, 自定义码率 300, keep the rest"
  for edit in "start_second 02" "end_second 04"; do
    read -r field value <<<"$edit"
    declare -n at="$field"
    click "${at[@]}"
    x key ctrl+a
    x type --delay 60 "$value"
    unset -n at
  done
  click "${quality_combo[@]}"
  sleep 0.5
  x key Down Down Return
  sleep 0.3
  x key Tab ctrl+a
  x type --delay 60 300
  x key Tab
  click "${keep_outside[@]}"
  shoot_and_export_two options "${vd_apply_all[@]}"
  for output in "${outputs[@]}"; do
    name="$(basename "$output")"
    duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$output")"
    awk -v d="$duration" 'BEGIN { exit !(d > 5.9 && d < 6.1) }' || fail "$name lasts $duration s, not the whole 6 s"
    grep -aq ' bitrate=300 ' "$output" || fail "$name was not encoded at 300 kbit/s"
  done
  box_mean() { convert "$work/out.png" -crop 60x40+200+40 +repage -colorspace gray -format '%[fx:mean]' info:; }
  first=("$folder"/Kelvora/视频\ 1*.mp4)
  video_frames "${first[0]}" 25
  awk -v m="$(box_mean)" 'BEGIN { exit !(m > 0.9) }' || fail "the box is gone at 1 s, outside the range"
  video_frames "${first[0]}" 75
  awk -v m="$(box_mean)" 'BEGIN { exit !(m < 0.6) }' || fail "the box is still there at 3 s, inside the range"
  cp "$work/out.png" "$out/output.png"
  grep -q '^quality=300$' "$data/config.ini" && grep -q '^keepOutsideRange=true$' "$data/config.ini" ||
    fail "config.ini does not keep the choices: $(cat "$data/config.ini")"
  close_the_program
fi

if [ "$flow" = video-export-sigterm ]; then
  # Video remove page, as in video-remove-export: "选择框" and "应用到全部"; any rectangle will do.
  draw_button=(67 208)
  vd_apply_all=(161 208)
  step "the first video plays; 选择框, a rectangle, 应用到全部, 开始导出"
  wait_until 10 "the first video to play" log_has "playing \"$folder/视频 1.mp4\""
  click "${draw_button[@]}"
  drag 902 168 1018 252 6
  click "${vd_apply_all[@]}"
  wait_until 10 "the apply-to-all question" dialog_focused '^提示$'
  x key Return
  wait_until 10 "the question to close" no_dialog_focused
  click "${begin_export[@]}"
  x mousemove --sync "${parking[@]}"
  wait_until 20 "the export to start" log_has "video export start: $folder/视频 1.mp4"
  # The output is written under a hidden temporary name until it is complete.
  partial_output() { [ -n "$(find "$folder/Kelvora" -mindepth 1 -print -quit 2>/dev/null)" ]; }
  wait_until 10 "the first output to be written" partial_output
  log_has "video export end" && fail "an export ended before the signal: the clips are too short"
  step "SIGTERM while the export runs"
  signalled_ns=$(date +%s%N)
  kill -TERM "$app_pid"
  # Polled finely: bench/ui/bench_quit_on_signal.sh reads the time printed below (no target here).
  for _ in $(seq 1000); do alive "$app_pid" || break; sleep 0.01; done
  alive "$app_pid" && fail "kelvora still runs 10 s after SIGTERM"
  step "ended $((($(date +%s%N) - signalled_ns) / 1000000)) ms after SIGTERM"
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "kelvora ended with status $status after SIGTERM"
  log_has 'quitting without a question: signal 15' || fail "the signal is not in the log"
  log_has 'exiting with status 0' || fail "no orderly exit in the log"
  left="$(find "$folder" -path "$folder/Kelvora/*" -print 2>/dev/null)"
  [ -z "$left" ] || fail "partial output left behind: $left"
  step "passed"
  exit 0
fi

if [ "$flow" = video-add-export ]; then
  # Video add page: the text edit and "应用到全部" of the text tab on the left; a new text watermark
  # starts in the middle of the picture (x 593..1103, y 114..497 for 4:3).
  va_text_edit=(250 218)
  va_apply_all=(251 577)
  picture_centre=(848 305)
  picture_corner=(1060 460)
  step "the first video plays; a text watermark typed and dragged to the bottom-right"
  wait_until 10 "the first video to play" log_has "playing \"$folder/视频 1.mp4\""
  click "${va_text_edit[@]}"
  x type --delay 20 -- "Kelvora"
  sleep 0.3
  drag "${picture_centre[@]}" "${picture_corner[@]}" 8
  shoot_and_export_two designed "${va_apply_all[@]}"
  for output in "${outputs[@]}"; do
    for n in 5 40 70; do
      video_frames "$output" "$n"
      # Everything changed (the text) lies in the bottom-right quarter, and something did change.
      changed_box 6%
      [ -n "${by:-}" ] && [ "$bw" -lt 320 ] || fail "$name frame $n does not differ from its source, or everywhere ($box)"
      [ "$bx" -ge 160 ] && [ "$by" -ge 120 ] || fail "$name frame $n changed outside the bottom-right quarter: $box"
    done
  done
  cp "$work/out.png" "$out/output.png"
  close_the_program
fi

if [ "$flow" = photo-remove-export ]; then
  step "rectangle tool, a rectangle over the mark"
  shot board-before
  cp "$work/board-before.png" "$out/board-before.png"
  click "${rect_tool[@]}"
  drag "${mark_from[@]}" "${mark_to[@]}" 6
  apply_to_all_and_export "${remove_apply_all[@]}"
  step "checking the three outputs"
  outputs=("$folder"/Kelvora/*.png)
  [ "${#outputs[@]}" -eq 3 ] && [ -f "${outputs[0]}" ] || fail "expected three outputs in $folder/Kelvora"
  for output in "${outputs[@]}"; do
    name="$(basename "$output")"
    source="$(source_of "$name")"
    [ -n "$source" ] || fail "no source for $name"
    # No magenta left where the mark was.
    left="$(convert "$output" -crop 120x60+400+360 +repage -fuzz 20% -fill black +opaque '#FF00FF' -fill white -opaque '#FF00FF' -format '%[fx:mean*w*h]' info:)"
    awk -v n="$left" 'BEGIN { exit !(n + 0 < 1) }' || fail "$name still shows $left magenta pixels"
    # Everything changed lies within the marked rectangle grown by the inpainting range.
    compare -fuzz 1% "$source" "$output" -compose src -highlight-color white -lowlight-color black "$work/diff.png" 2>/dev/null
    box="$(convert "$work/diff.png" -trim -format '%w %h %X %Y' info: 2>/dev/null)"
    read -r bw bh bx by <<<"${box//+/}"
    [ -n "${by:-}" ] || fail "$name does not differ from its source"
    [ "$bx" -ge $((400 - 40)) ] && [ "$by" -ge $((360 - 40)) ] && [ $((bx + bw)) -le $((520 + 40)) ] &&
      [ $((by + bh)) -le $((420 + 40)) ] || fail "$name changed outside the mark and its surroundings: $box"
  done
  cp "${outputs[0]}" "$out/output.png"
  close_the_program
fi

if [ "$flow" = photo-deblend ]; then
  step "自动识别水印"
  click "${detect_button[@]}"
  wait_until 30 "the detection's result in the log" log_has "detection found"
  grep -q "detection found [1-9][0-9]* marks" "$log" || fail "$(grep -F 'detection found' "$log")"
  no_dialog_focused || fail "a dialog is still open after the detection"
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot detected
  cp "$work/detected.png" "$out/detected.png"
  step "半透明水印还原 ticked"
  click "${unblend_box[@]}"
  apply_to_all_and_export "${remove_apply_all[@]}"
  log_has "unblending planned for 3 photos, 3 sharing one estimate" || fail "the batch did not share one estimate"
  step "checking the three outputs against the photos before the text"
  outputs=("$folder"/Kelvora/*.png)
  [ "${#outputs[@]}" -eq 3 ] && [ -f "${outputs[0]}" ] || fail "expected three outputs in $folder/Kelvora"
  psnr() {  # psnr A B: PSNR over the text's box, in dB
    convert "$1" -crop "$text_box" +repage "$work/a.png" && convert "$2" -crop "$text_box" +repage "$work/b.png" &&
      compare -metric PSNR "$work/a.png" "$work/b.png" null: 2>&1 | awk '{ print ($1 == "inf") ? 99 : $1 + 0 }'
  }
  for output in "${outputs[@]}"; do
    name="$(basename "$output")"
    source="$(source_of "$name")"
    [ -n "$source" ] || fail "no source for $name"
    clean="$work/clean ${source: -5:1}.png"
    given="$(psnr "$output" "$clean")" marked="$(psnr "$source" "$clean")"
    echo "$name: ${given} dB over the text (its source ${marked} dB)"
    awk -v g="$given" -v m="$marked" 'BEGIN { exit !(g >= 30 && g >= m + 10) }' ||
      fail "$name: ${given} dB over the text, its source ${marked} dB"
    compare -fuzz 1% "$source" "$output" -compose src -highlight-color white -lowlight-color black "$work/diff.png" 2>/dev/null
    box="$(convert "$work/diff.png" -trim -format '%w %h %X %Y' info: 2>/dev/null)"
    read -r bw bh bx by <<<"${box//+/}"
    [ -n "${by:-}" ] || fail "$name does not differ from its source"
    [ "$bx" -ge 300 ] && [ "$by" -ge 370 ] && [ $((bx + bw)) -le 640 ] && [ $((by + bh)) -le 480 ] ||
      fail "$name changed away from the text: $box"
  done
  cp "${outputs[0]}" "$out/output.png"
  close_the_program
fi

# A text watermark typed on the first photo: designed work that was not exported.
design_a_text() {
  step "a text watermark typed"
  click "${text_edit[@]}"
  x type --delay 20 -- "Kelvora"
  sleep 0.3
}
home_or_asked() { home_shown || dialog_focused '^提示$'; }

# changed_area A B: "w h x y" (screen pixels) of what differs between two screenshots within the
# preview; empty when nothing does.
changed_area() {
  local area w h ax ay
  compare -fuzz 3% "$work/$1.png" "$work/$2.png" -compose src -highlight-color white -lowlight-color black \
    "$work/area.png" 2>/dev/null
  area="$(convert "$work/area.png" -crop "$preview_area" +repage -trim -format '%w %h %X %Y' info: 2>/dev/null)"
  read -r w h ax ay <<<"${area//+/}"
  [ -n "${ay:-}" ] && [ "$w" -gt 1 ] && echo "$w $h $((ax + preview_x0)) $((ay + preview_y0))"
}

if [ "$flow" = photo-add ]; then
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot undesigned
  design_a_text
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot designed
  # The box with its corner dots (8 px, centred on the corners) is what the text changed.
  read -r bw bh bx by <<<"$(changed_area undesigned designed)"
  [ -n "${by:-}" ] || fail "the text watermark does not show in the preview"
  step "the bottom-right dot dragged outwards: the box grows from the top-left corner, which stays"
  dot=($((bx + bw - 1 - 4 - 2)) $((by + bh - 1 - 4 - 2)))  # the dot's inner half, inside the box
  drag "${dot[@]}" $((dot[0] + 80)) $((dot[1] + 50)) 8
  x mousemove --sync "${parking[@]}"
  sleep 0.3
  shot resized
  cp "$work/resized.png" "$out/resized.png"
  read -r nw nh nx ny <<<"$(changed_area undesigned resized)"
  [ -n "${ny:-}" ] || fail "the text watermark vanished"
  [ $((nx - bx)) -ge -2 ] && [ $((nx - bx)) -le 2 ] && [ $((ny - by)) -ge -2 ] && [ $((ny - by)) -le 2 ] ||
    fail "the box moved instead of growing: ${bw}x$bh+$bx+$by became ${nw}x$nh+$nx+$ny"
  [ "$nw" -ge $((bw + 60)) ] && [ "$nh" -ge $((bh + 30)) ] ||
    fail "the box did not grow: ${bw}x$bh+$bx+$by became ${nw}x$nh+$nx+$ny"
  step "返回, leave question answered with Return"
  click "${back[@]}"
  wait_until 10 "the leave question" dialog_focused '^提示$'
  wait_until 5 "the leave question's text in the log" log_has '有正在处理文件，确定要返回首页么？'
  x key Return
  wait_until 10 "the leave question to close" no_dialog_focused
else
  step "返回: nothing designed, so no question"
  click "${back[@]}"
  x mousemove --sync "${parking[@]}"
  wait_until 10 "the home page again" home_or_asked
  no_dialog_focused || fail "going home asked a question though nothing was designed"
  ! log_has '有正在处理文件，确定要返回首页么？' || fail "the leave question was asked"
fi
x mousemove --sync "${parking[@]}"
wait_until 10 "the home page again" home_shown

# ---- Round two: one file through the file picker, then exit with the file still listed.
step "tile, then 添加文件"
click "${tile[@]}"
click "${add_file[@]}"
wait_until 10 "the file picker to open with the focus" picker_focused
step "typing the file path into the picker \"$dialog_name\""
answer_picker "$single"
wait_until 10 "the file import in the log" log_has "import of ${kind}s: 1 added, 0 left out, 1 in the list"
x mousemove --sync "${parking[@]}"
wait_until 15 "one card with a thumbnail in the strip" cards_shown 1

if [ "$flow" = photo-add ]; then
  design_a_text
  close_the_program asked
fi
close_the_program
