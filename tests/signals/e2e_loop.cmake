# SPDX-License-Identifier: GPL-3.0-or-later
# Looped playback end to end through a private PulseAudio daemon.
add_executable(e2e_loop ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_loop.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/e2e/PulseServer.cpp)
target_include_directories(e2e_loop PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(e2e_loop PRIVATE cvn_signals cvn_options Qt6::Core GTest::gtest)
add_test(NAME signals_e2e_loop COMMAND e2e_loop --gtest_filter=Loop.*)
add_test(NAME signals_e2e_loop_server_dies COMMAND e2e_loop --gtest_filter=LoopServerDies.*)
add_test(NAME signals_e2e_loop_no_server COMMAND e2e_loop --no-server --gtest_filter=NoServer.*)
set_tests_properties(signals_e2e_loop signals_e2e_loop_server_dies signals_e2e_loop_no_server PROPERTIES LABELS e2e TIMEOUT 150)
