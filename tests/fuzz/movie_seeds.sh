# Seeds of fuzz_movie: small movies in the containers and codecs the game's movies use, made by ffmpeg,
# with and without the index in front, one without audio, one audio only, and one cut short.
set -e
out=$1
make() {
  name=$1
  shift
  ffmpeg -hide_banner -loglevel error -y "$@" "$out/$name"
}
video="-f lavfi -i testsrc2=size=64x36:rate=10 -t 1"
tone="-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1"
make h264_aac_faststart.mp4 $video $tone -c:v libx264 -g 5 -pix_fmt yuv420p -c:a aac -ac 2 -movflags +faststart
make h264_aac.mp4 $video $tone -c:v libx264 -g 5 -pix_fmt yuv420p -c:a aac -ac 1
make h264_only.mp4 $video -c:v libx264 -g 5 -pix_fmt yuv420p -movflags +faststart
make aac_only.m4a $tone -c:a aac
make vp9_opus.webm $video $tone -c:v libvpx-vp9 -b:v 50k -c:a libopus
make vp8_vorbis.mkv $video $tone -c:v libvpx -b:v 50k -c:a libvorbis
head -c 6000 "$out/h264_aac_faststart.mp4" > "$out/cut.mp4"
