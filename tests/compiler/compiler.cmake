# Compiler tests: lexer, parser and compile driver, table lookups, the check
# command's report; one executable carrying the module's tables itself.
set(compiler_test_dir ${CMAKE_CURRENT_LIST_DIR})
set(compiler_test_sources ${compiler_test_dir}/lexer_test.cpp ${compiler_test_dir}/tables_test.cpp)
if(TARGET corvella_table_resources)
    list(APPEND compiler_test_sources
        ${compiler_test_dir}/parser_test.cpp
        $<TARGET_OBJECTS:corvella_table_resources>)
endif()
corvella_test(compiler_test
    SOURCES ${compiler_test_sources}
    LIBS corvella_compiler corvella_frame hostkit)
