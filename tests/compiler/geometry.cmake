# The geometry and sampling templates run alone through the template harness.
corvella_test(geometry_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/geometry_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/template_harness.cpp
            $<TARGET_OBJECTS:corvella_table_resources>
    LIBS corvella_compiler corvella_platform)
