# SPDX-License-Identifier: GPL-3.0-or-later
# corvane-render as a whole command beside a floor program that writes the
# same doubles, converts and writes them without the synthesis.
if(TARGET corvane-render)
  add_executable(bench_cli_floor ${CMAKE_CURRENT_LIST_DIR}/bench_cli_floor.cpp)
  target_link_libraries(bench_cli_floor PRIVATE cvn_options Threads::Threads)
  add_executable(bench_cli ${CMAKE_CURRENT_LIST_DIR}/bench_cli.cpp)
  target_link_libraries(bench_cli PRIVATE cvn_project cvn_synth cvn_options)
  target_compile_definitions(bench_cli PRIVATE CORVANE_RENDER="$<TARGET_FILE:corvane-render>")
  add_dependencies(bench_cli bench_cli_floor corvane-render)
endif()
