# Runs the example host on a movie under SDL's dummy drivers and checks what it reports: the frames
# asked for, at least one picture, and the same sound, byte for byte (length and hash), as the
# reference run of the build tree's example. Used by check_install.cmake and check_packages.sh.
set(qb_example_frames 25)
set(qb_example_pattern
    "^play_movie: ([0-9]+) frames played, ([0-9]+) pictures shown, ([0-9]+) bytes of sound \\(hash ([0-9a-f]+)\\)")

function(qb_example_run program movie)
  set(ENV{SDL_VIDEODRIVER} dummy)
  set(ENV{SDL_AUDIODRIVER} dummy)
  execute_process(COMMAND ${program} ${movie} --frames ${qb_example_frames}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT result EQUAL 0 OR NOT out MATCHES "${qb_example_pattern}")
    message(FATAL_ERROR "${program} ${movie} failed (${result}):\n${out}\n${err}")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL qb_example_frames OR CMAKE_MATCH_2 LESS 1 OR CMAKE_MATCH_3 LESS 1)
    message(FATAL_ERROR "${program} did not play the movie: ${out}")
  endif()
  set(example_sound "${CMAKE_MATCH_3} ${CMAKE_MATCH_4}" PARENT_SCOPE)
endfunction()

function(qb_example_reference program movie)
  qb_example_run(${program} ${movie})
  set(qb_example_expected "${example_sound}" CACHE INTERNAL "")
endfunction()

function(qb_example_check program movie)
  qb_example_run(${program} ${movie})
  if(DEFINED CACHE{qb_example_expected} AND NOT example_sound STREQUAL qb_example_expected)
    message(FATAL_ERROR "${program} played other sound than the build tree's example: "
                        "${example_sound} against ${qb_example_expected}")
  endif()
  message(STATUS "${program}: played ${qb_example_frames} frames, sound ${example_sound}")
endfunction()
