# Included at the end of tests/CMakeLists.txt in the ThreadSanitizer build. The end-to-end
# tests start the program in processes of their own and most end it with a signal, so a program
# that a report stopped may go unseen by its script. Each such test has its reports written to
# files of its own (the sanitizer adds the process id to the name), and a test that runs after
# it fails, showing them, when there is any.
set(reports ${CMAKE_BINARY_DIR}/tsan-reports)

# Tests left out of this build, each for its reason:
# - EndToEnd.CloseDuringCopyUnderXvfb: the close gives the run half a second to stop and
#   remove what it made, and checks that nothing is left; the sanitizer makes the copy's chunks
#   many times slower, so on a loaded machine the empty dated folder may stay, as the design
#   allows for a slow disk. The same close, at each step of a copy on the worker, runs here in
#   FrmMainCloseTest.
# - EndToEnd.MovingClockUnderXvfb: libfaketime, reading its timestamp file anew at each call
#   (FAKETIME_NO_CACHE), is not safe for two threads asking at once; slowed down by the
#   sanitizer, the worker was once given the real time while the window's thread read the
#   file, and named a backup by it. The test's other clocks run in the normal build.
# - EndToEnd.CleanupOnAStickAndAsNobody: its programs run under faketime from 12:00:57 AM; in
#   this build alone, three times in about twenty runs, one made no backup of the night within
#   two minutes, with no report (before the worker too). It runs in the normal build.
# - EndToEnd.DamagedCopyFoundUnderXvfb, EndToEnd.DamagedOlderCopyFoundUnderXvfb,
#   EndToEnd.DamagedCopyFoundWhileNightsFailUnderXvfb: their clock moves night after night
#   through libfaketime's timestamp file read anew at each call, unsafe for two threads as in
#   the moving-clock test. They run in the normal build.
set(not_under_tsan EndToEnd.CloseDuringCopyUnderXvfb EndToEnd.MovingClockUnderXvfb
                   EndToEnd.CleanupOnAStickAndAsNobody EndToEnd.DamagedCopyFoundUnderXvfb
                   EndToEnd.DamagedOlderCopyFoundUnderXvfb
                   EndToEnd.DamagedCopyFoundWhileNightsFailUnderXvfb)
set_tests_properties(${not_under_tsan} PROPERTIES DISABLED TRUE)

get_property(script_tests DIRECTORY PROPERTY TESTS)
list(REMOVE_ITEM script_tests ${not_under_tsan})
set(fixtures)
foreach(test IN LISTS script_tests)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TSAN_OPTIONS=log_path=${reports}/${test}")
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED tsan_${test})
  add_test(NAME ${test}.NoThreadSanitizerReport
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tsan_reports.sh ${reports} ${test})
  set_tests_properties(${test}.NoThreadSanitizerReport PROPERTIES FIXTURES_CLEANUP tsan_${test})
  list(APPEND fixtures tsan_${test})
endforeach()
# A folder every user can write to: some tests run the program as nobody.
add_test(NAME ThreadSanitizer.ReportsCleared
         COMMAND sh -c "rm -rf \"$1\" && mkdir -m 1777 \"$1\"" sh ${reports})
set_tests_properties(ThreadSanitizer.ReportsCleared PROPERTIES FIXTURES_SETUP "${fixtures}")
