# The viewer's glue (and the part of the tool it runs), for the WebAssembly module and for the
# native program the browser tests compare it with.
set(qb_web_glue_dir ${CMAKE_CURRENT_LIST_DIR})

function(qb_add_web_glue target)
  target_sources(${target} PRIVATE ${qb_web_glue_dir}/web_movie.cpp ${qb_web_glue_dir}/web_digest.cpp
                                   ${PROJECT_SOURCE_DIR}/tools/movie_survey.cpp)
  target_include_directories(${target} PRIVATE ${qb_web_glue_dir} ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE qobz_internal)
  # Seeking, the frame count and the key frames come from the extension functions where the library
  # defines them; without them the glue positions by decoding forward from the first frame.
  set(have_ext 0)
  if(EXISTS ${PROJECT_SOURCE_DIR}/include/qobz/qobz_ext.h)
    file(GLOB interface_sources ${PROJECT_SOURCE_DIR}/src/interface/*.cpp)
    foreach(source ${interface_sources})
      file(STRINGS ${source} defines_seek REGEX "QbX_SeekToFrame *\\(")
      if(defines_seek)
        set(have_ext 1)
      endif()
    endforeach()
  endif()
  target_compile_definitions(${target} PRIVATE QB_WEB_HAVE_EXT=${have_ext})
endfunction()
