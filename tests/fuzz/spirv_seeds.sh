# Seeds of fuzz_spirv_reflect: the SPIR-V the project's own translator and compiler (vornshader) make of
# the test title's programs, taken from fuzz_maxwell's seeds (four key bytes, then the program).
set -e
out=$1
vornshader=$2
programs=$3
for name in vs fs; do
  stage=vertex
  [ $name = fs ] && stage=fragment
  tail -c +5 "$programs/${name}_plain" > "$out/$name.program"
  "$vornshader" --stage $stage --spv "$out/$name.spv" "$out/$name.program" > /dev/null
  rm "$out/$name.program"
done
