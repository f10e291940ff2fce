# What the operator and plain-function templates compute, run through the template harness.
corvella_test(templates_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/templates_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/template_harness.cpp
            $<TARGET_OBJECTS:corvella_table_resources>
    LIBS corvella_compiler corvella_platform)
