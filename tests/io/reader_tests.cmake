# The table reader on synthetic tables (framing, layout, malformed files).
add_executable(table_reader_test ${CMAKE_CURRENT_LIST_DIR}/table_reader_test.cpp)
target_link_libraries(table_reader_test PRIVATE vantrel_table GTest::gtest_main)
gtest_discover_tests(table_reader_test)

# A whole run of the program, read back: `-151,1` (21 multipoles, 368 grid
# points) written to small_run.dat in the build directory.  The run is a
# fixture shared with the tools' tests.  A pause of the solver would wait for
# the operator; the time limit turns that into a failed setup.
set(VANTREL_SMALL_RUN ${CMAKE_BINARY_DIR}/small_run/small_run.dat CACHE INTERNAL "")
add_test(NAME vantrel_small_run
  COMMAND sh -c "rm -f small_run.dat && printf -- '-151,1\\nsmall_run.dat\\n' | timeout -k 5 60 \"$0\" >run.log"
          $<TARGET_FILE:vantrel>)
set_tests_properties(vantrel_small_run PROPERTIES
  FIXTURES_SETUP vantrel_small_run
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/small_run)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/small_run)

add_executable(table_reader_run_test ${CMAKE_CURRENT_LIST_DIR}/table_reader_run_test.cpp)
target_link_libraries(table_reader_run_test PRIVATE vantrel_table GTest::gtest_main)
gtest_discover_tests(table_reader_run_test
  PROPERTIES FIXTURES_REQUIRED vantrel_small_run
             ENVIRONMENT VANTREL_SMALL_RUN=${VANTREL_SMALL_RUN})
