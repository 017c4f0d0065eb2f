# Writes the comma-separated list of the seeds in DIR to OUT, for libFuzzer's -seed_inputs=@OUT (the
# seeds are read, never written to). A target without seeds is a build error.
file(GLOB seeds "${DIR}/*")
list(LENGTH seeds count)
if(count EQUAL 0)
  message(FATAL_ERROR "no fuzz seeds were written to ${DIR}")
endif()
list(SORT seeds)
string(JOIN "," text ${seeds})
file(WRITE "${OUT}" "${text}")
