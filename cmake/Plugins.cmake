# One line per deliverable:
#   add_gen2_plugin(Blend SOURCES blend.cpp)
#   add_gen3_plugin(Envelo SOURCES envelo.cpp DESCRIPTION Envelo.json)
# A plug-in is a shared library named after the deliverable, with its framework compiled in,
# hidden visibility and only its entry points exported. TEST_ONLY puts it into
# build/test-plugins instead of build/plugins.

set(ZEMO_GEN2_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/gen2-exports.map)
set(ZEMO_GEN3_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/gen3-exports.map)

function(_zemo_plugin name framework exports)
  cmake_parse_arguments(P "TEST_ONLY" "DESCRIPTION" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set(outdir ${ZEMO_PLUGIN_DIR})
  if(P_TEST_ONLY)
    set(outdir ${ZEMO_TEST_PLUGIN_DIR})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${outdir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${exports})
  target_compile_options(${name} PRIVATE -O3)
  target_link_libraries(${name} PRIVATE ${framework} ${P_LIBRARIES} m)
  target_link_options(${name} PRIVATE -Wl,--version-script=${exports} -Wl,--no-undefined
                      -Wl,--as-needed)
  if(P_DESCRIPTION)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${CMAKE_CURRENT_SOURCE_DIR}/${P_DESCRIPTION} ${outdir}/${name}.json)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEMO_PLUGINS ${name})
  install(TARGETS ${name} LIBRARY DESTINATION lib/zemo/plugins)
  if(P_DESCRIPTION)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${P_DESCRIPTION} DESTINATION lib/zemo/plugins
            RENAME ${name}.json)
  endif()
endfunction()

function(add_gen2_plugin name)
  _zemo_plugin(${name} zemo_gen2 ${ZEMO_GEN2_EXPORTS} ${ARGN})
endfunction()

function(add_gen3_plugin name)
  _zemo_plugin(${name} zemo_gen3 ${ZEMO_GEN3_EXPORTS} ${ARGN})
endfunction()
