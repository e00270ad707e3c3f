# SPDX-License-Identifier: GPL-3.0-or-later
# Live audition: edit to hand-over latency and the event loop's longest gap
# while a loop plays through a private PulseAudio server.
if(TARGET cvn_app)
  add_executable(bench_live ${CMAKE_CURRENT_SOURCE_DIR}/bench_live.cpp
                            ${CMAKE_SOURCE_DIR}/tests/signals/e2e/PulseServer.cpp)
  target_include_directories(bench_live PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
                             ${CMAKE_SOURCE_DIR}/tests/signals/e2e ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(bench_live PRIVATE cvn_app cvn_options Qt6::Widgets Qt6::Test)
endif()
