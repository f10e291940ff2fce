# The shape of translations: a table of formulas and what their translated code must and must
# not contain, disassembled by the toolchain's objdump.
add_executable(translation_listing ${CMAKE_CURRENT_LIST_DIR}/translation_listing.cpp
               $<TARGET_OBJECTS:corvella_table_resources>)
target_link_libraries(translation_listing PRIVATE corvella_compiler corvella_engine)
add_test(NAME translation_shape_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/translation_shape_test.py
            --build ${CMAKE_BINARY_DIR} --objdump ${CMAKE_OBJDUMP})
