# SPDX-License-Identifier: GPL-3.0-or-later
# Opening the preview window on a 10 s frame, and its parts.
if(TARGET cvn_app)
  add_executable(bench_preview ${CMAKE_CURRENT_SOURCE_DIR}/bench_preview.cpp)
  target_link_libraries(bench_preview PRIVATE benchmark::benchmark cvn_app cvn_preview_ui cvn_options
                        Qt6::Widgets Qt6::Test)
endif()
