# SPDX-License-Identifier: GPL-3.0-or-later
# The Process dialog: one track-bar step until the graph has repainted.
if(TARGET cvn_app)
  add_executable(bench_process ${CMAKE_CURRENT_SOURCE_DIR}/bench_process.cpp)
  target_include_directories(bench_process PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(bench_process PRIVATE benchmark::benchmark cvn_app cvn_editing cvn_options
                        Qt6::Widgets Qt6::Test)
endif()
