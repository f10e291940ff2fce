# Compiler tests: lexer, parser and compile driver, table lookups; one
# executable carrying the module's tables itself.
set(compiler_test_dir ${CMAKE_CURRENT_LIST_DIR})
corvella_test(compiler_test
    SOURCES
        ${compiler_test_dir}/lexer_test.cpp
        ${compiler_test_dir}/table_lookup_test.cpp
        ${compiler_test_dir}/parser_test.cpp
        ${compiler_test_dir}/code_listing.cpp
        $<TARGET_OBJECTS:corvella_table_resources>
    LIBS corvella_compiler corvella_engine corvella_test_support)
