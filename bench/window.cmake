# SPDX-License-Identifier: GPL-3.0-or-later
# The main window: launch to the first painted graphs, a stroke's repaint, and
# Escape on a large rendering to the window idle again.
if(TARGET cvn_app)
  add_executable(bench_window ${CMAKE_CURRENT_SOURCE_DIR}/bench_window.cpp)
  target_include_directories(bench_window PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
                             ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(bench_window PRIVATE benchmark::benchmark cvn_app cvn_options Qt6::Widgets
                        Qt6::Test)
endif()
