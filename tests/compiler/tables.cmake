# The vocabulary tables as the module carries them, and the checked-in template listing.
corvella_test(tables_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_contents_test.cpp
            $<TARGET_OBJECTS:corvella_table_resources>
    LIBS hostkit)

# Fails when the generated listing differs from compiler/templates/templates.lst and prints the
# command that refreshes it.
add_test(NAME templates_listing
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_tables.py compare
            ${CORVELLA_GENERATED}/templates.lst ${CMAKE_SOURCE_DIR}/compiler/templates/templates.lst)
