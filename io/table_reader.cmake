# The table reader: framing checks and the layout rebuilt from the header.
# Header-only dependencies (record framing, grid formulas), so readers of a
# table link this library alone.
add_library(vantrel_table STATIC ${CMAKE_CURRENT_LIST_DIR}/table_reader.cpp)
target_include_directories(vantrel_table PUBLIC ${CMAKE_SOURCE_DIR})
