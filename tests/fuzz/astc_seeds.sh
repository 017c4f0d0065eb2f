# Seeds of fuzz_astc: astcenc's blocks of a 24 x 24 test picture and of a flat one (void-extent blocks),
# in several block sizes, behind the target's five header bytes (block width, block height, picture
# width, picture height, sRGB).
set -e
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=24x24 -frames:v 1 "$work/pic.png"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3080C0:size=24x24 -frames:v 1 "$work/flat.png"
byte() { printf "\\$(printf %03o "$1")"; }
for picture in pic flat; do
  for size in 4x4 5x4 6x6 8x8 10x8 12x12; do
    bw=${size%x*}
    bh=${size#*x}
    for srgb in 0 1; do
      profile=-cl
      [ $srgb = 1 ] && profile=-cs
      astcenc $profile "$work/$picture.png" "$work/out.astc" $size -fast -silent
      { byte $bw; byte $bh; byte 24; byte 24; byte $srgb; tail -c +17 "$work/out.astc"; } > "$out/${picture}_${size}_$srgb"
    done
  done
done
