# voxtrail end to end against a real browser on a private desktop (testing/browser.h): the
# tests of both Chromium and Firefox ESR, and Chromium's own. Included from
# watcher/CMakeLists.txt after the voxtrail target. The tests watch the wall clock of the page's
# speaking schedule.
add_executable(live_e2e_tests tests/live_e2e_test.cpp)
target_link_libraries(live_e2e_tests PRIVATE testing_browser nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
  testing_main)
kavri_desktop_tests(live_e2e_tests)
add_dependencies(live_e2e_tests voxtrail)

# What live watching costs the desktop: voxtrail's and the browser's processor time against
# the browser alone (a whole-process measurement, not a test).
if(KAVRI_BENCH)
  add_executable(bench_live_cpu bench/live_cpu.cpp)
  target_link_libraries(bench_live_cpu PRIVATE testing_browser)
  add_dependencies(bench_live_cpu voxtrail)
endif()

# voxtrail beside hostile applications on the accessibility bus (testing/programs/hostile_application.cpp).
add_executable(hostile_e2e_tests tests/hostile_e2e_test.cpp)
target_link_libraries(hostile_e2e_tests PRIVATE testing_browser capture platform_accessibility
  platform_applications platform_process_paths platform_audio nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
  testing_main)
kavri_desktop_tests(hostile_e2e_tests)
add_dependencies(hostile_e2e_tests voxtrail hostile-application)

# voxtrail against a real Firefox ESR where it differs from Chromium (the tests of both are in
# live_e2e_tests).
add_executable(live_e2e_firefox_tests tests/live_e2e_firefox_test.cpp)
target_link_libraries(live_e2e_firefox_tests PRIVATE testing_browser nlohmann_json::nlohmann_json GTest::gtest
  GTest::gmock testing_main)
kavri_desktop_tests(live_e2e_firefox_tests)
add_dependencies(live_e2e_firefox_tests voxtrail)

# Pages recorded from Firefox ESR: their analysis and their replay, with no browser.
kavri_test(live_e2e_firefox_recorded_tests tests/live_e2e_firefox_recorded_test.cpp LIBS analysis watcher testing
  testing_browser nlohmann_json::nlohmann_json)
add_dependencies(live_e2e_firefox_recorded_tests voxtrail)

# Recording into paths that are not a regular file of its own, on a private session with the
# accessibility bus switched on (no browser).
kavri_test(recording_file_tests tests/recording_file_test.cpp LIBS testing_browser)
add_dependencies(recording_file_tests voxtrail)
