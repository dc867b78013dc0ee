# Console input: the line source and the three reads over it.
add_executable(console_input_test
  ${CMAKE_CURRENT_LIST_DIR}/console_input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_input_long_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_source_test.cpp
)
target_link_libraries(console_input_test PRIVATE vantrel::exact_fp vantrel_io GTest::gtest_main Threads::Threads)
gtest_discover_tests(console_input_test)
