# A module's test program and benchmark, one line each in tests/<name>/ and bench/<name>/:
#   add_module_test(test_echoline SOURCES test_echoline.cpp PLUGINS Echoline)
#   add_module_bench(bench_echoline SOURCES bench_echoline.cpp PLUGINS Echoline)
# Both see tests/ or bench/, modules/ (for the modules' pins.h) and modules/common (for the
# family pin enumerations those include) on their include path and know where the plug-ins are
# built.

function(add_module_test name)
  cmake_parse_arguments(T "" "" "SOURCES;PLUGINS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zemo_host GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/modules
                             ${CMAKE_SOURCE_DIR}/modules/common)
  target_compile_definitions(${name} PRIVATE ZEMO_PLUGIN_DIR="${ZEMO_PLUGIN_DIR}"
                             ZEMO_TEST_PLUGIN_DIR="${ZEMO_TEST_PLUGIN_DIR}")
  add_dependencies(${name} ${T_PLUGINS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
endfunction()

function(add_module_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;PLUGINS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE zemo_host zemo_bench_support benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/modules
                             ${CMAKE_SOURCE_DIR}/modules/common)
  target_compile_definitions(${name} PRIVATE ZEMO_PLUGIN_DIR="${ZEMO_PLUGIN_DIR}")
  add_dependencies(${name} ${B_PLUGINS})
endfunction()
