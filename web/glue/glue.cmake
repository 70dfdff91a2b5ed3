# The viewer's glue (and the part of the tool it runs), for the WebAssembly module and for the
# native program the browser tests compare it with.
set(qb_web_glue_dir ${CMAKE_CURRENT_LIST_DIR})

function(qb_add_web_glue target)
  target_sources(${target} PRIVATE ${qb_web_glue_dir}/web_movie.cpp ${qb_web_glue_dir}/web_digest.cpp
                                   ${PROJECT_SOURCE_DIR}/tools/movie_survey.cpp)
  target_include_directories(${target} PRIVATE ${qb_web_glue_dir} ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE qobz_internal)
endfunction()
