# SPDX-License-Identifier: GPL-3.0-or-later
# The undo history: the memory of 200 strokes, and a stroke's undo until the
# graph has repainted.
if(TARGET cvn_app)
  add_executable(bench_undo ${CMAKE_CURRENT_SOURCE_DIR}/bench_undo.cpp)
  target_include_directories(bench_undo PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(bench_undo PRIVATE benchmark::benchmark cvn_app cvn_options Qt6::Widgets
                        Qt6::Test)
endif()
