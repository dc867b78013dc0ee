# Console output, the operator pause, diagnostics, signals and the record
# file, tested by running processes as the operator does.

# Reaches every console and record-file operation from the command line.
add_executable(vantrel_io_driver ${CMAKE_CURRENT_LIST_DIR}/console_driver.cpp)
target_link_libraries(vantrel_io_driver PRIVATE vantrel::exact_fp vantrel_io)

add_executable(console_io_test
  ${CMAKE_CURRENT_LIST_DIR}/console_output_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_pause_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_file_path_test.cpp
)
target_link_libraries(console_io_test PRIVATE vantrel::exact_fp vantrel_io vantrel_test_support GTest::gtest_main)
target_compile_definitions(console_io_test PRIVATE VANTREL_IO_DRIVER="$<TARGET_FILE:vantrel_io_driver>")
add_dependencies(console_io_test vantrel_io_driver)
gtest_discover_tests(console_io_test DISCOVERY_TIMEOUT 30)

# The same conventions through the program itself.
add_executable(console_program_test ${CMAKE_CURRENT_LIST_DIR}/console_program_test.cpp)
target_link_libraries(console_program_test PRIVATE vantrel::exact_fp vantrel_io vantrel_test_support GTest::gtest_main)
target_compile_definitions(console_program_test PRIVATE VANTREL_PROGRAM="$<TARGET_FILE:vantrel>")
add_dependencies(console_program_test vantrel)
gtest_discover_tests(console_program_test DISCOVERY_TIMEOUT 30)
