# Seeds of fuzz_exec: the command lists the test title records through the graphics API (its API and
# picture cases), as the headless runner's fake renderer writes them, each cut to 2 KiB and followed by
# as many zero bytes, so the whole list lies in the part the target lays at the list's address.
set -e
out=$1
runner=$2
exefs=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lists" "$work/saves"
VORN_FAKE_LISTS="$work/lists" VORN_SAVE_DIR="$work/saves" VORN_NO_AUDIO=1 "$runner" "$exefs" > "$work/log" 2>&1 || {
  cat "$work/log" >&2
  exit 1
}
for list in "$work"/lists/*; do
  head -c 2048 "$list" > "$work/cut"
  n=$(wc -c < "$work/cut")
  { cat "$work/cut"; head -c "$n" /dev/zero; } > "$out/$(basename "$list")"
done
