# The vocabulary tables as the module carries them, and the checked-in template listing.
corvella_test(table_contents_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_contents_test.cpp
            $<TARGET_OBJECTS:corvella_table_resources>
    LIBS corvella_reference hostkit)

# Fails when the generated listing differs from compiler/templates/templates.lst and prints the
# command that refreshes it.
add_test(NAME templates_listing
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_tables.py compare
            ${CORVELLA_GENERATED}/templates.lst ${CMAKE_SOURCE_DIR}/compiler/templates/templates.lst)

# The generator refuses a broken vocabulary or template with a message naming the fault: a name
# too long for its field, a label missing from the assembly, a fixed template with other bytes.
get_property(template_objects GLOBAL PROPERTY corvella_template_objects)
set(fixed_rows "OPER(\"error\", error)\nOPER(\"prolog\", prolog)\nOPER(\"epilog\", epilog)\n"
    "OPER(\"number\", number)\nOPER(\",\", comma)\nOPER(\"?\", choose)\nOPER(\"<\", lt)\n"
    "OPER(\">>\", shr)\nOPER(\"ctl\", ctl)\nOPER(\"get\", get)\nOPER(\"put\", put)\n"
    "OPER(\"rst\", rst)\nOPER(\"sqr\", sqr)\n")
string(CONCAT long_name ${fixed_rows} "OPER(\"r\", r)\nOPER(\"toolongname\", r)\n")
string(CONCAT missing_label ${fixed_rows} "OPER(\"r\", r)\nOPER(\"zz\", no_such_template)\n")
string(CONCAT wrong_bytes ${fixed_rows} "OPER(\"r\", g)\n")
set(long_name_message "name \"toolongname\" is longer than 7 characters")
set(missing_label_message "label t_no_such_template .*not found")
set(wrong_bytes_message "template \"r\" assembled to 8B 47 04 50, but its bytes must be 8B 07 50")
foreach(fault IN ITEMS long_name missing_label wrong_bytes)
    set(vocabulary ${CMAKE_CURRENT_BINARY_DIR}/generator_${fault}.def)
    file(WRITE ${vocabulary} "${${fault}}")
    add_test(NAME generator_refuses_${fault}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_tables.py generate
                --vocabulary ${vocabulary} --out ${CMAKE_CURRENT_BINARY_DIR}/generator_${fault}
                --nm ${CMAKE_NM} --objcopy ${CMAKE_OBJCOPY} --objdump ${CMAKE_OBJDUMP}
                ${template_objects})
    set_tests_properties(generator_refuses_${fault} PROPERTIES
        PASS_REGULAR_EXPRESSION "gen_tables: error: .*${${fault}_message}")
endforeach()

# The 64-bit build's generator refuses an x86-64 form whose bytes cannot be copied as they are:
# one that holds a relocation (here a table's address), one whose label lies outside .text.
if(CORVELLA_WIDTH STREQUAL "64")
    set(forms64_relocation ".text\nx64_map:\n lea rax, [rip + kSomeTable]\n push rax\nx64_map_end:\n")
    set(forms64_outside_text ".data\nx64_map:\n push rax\nx64_map_end:\n")
    set(forms64_relocation_message "form x64_map holds a relocation")
    set(forms64_outside_text_message "label x64_map is not in .text")
    set(forms64_objects)
    foreach(fault IN ITEMS forms64_relocation forms64_outside_text)
        set(source ${CMAKE_CURRENT_BINARY_DIR}/generator_${fault}.S)
        set(object ${CMAKE_CURRENT_BINARY_DIR}/generator_${fault}.o)
        file(WRITE ${source} ".intel_syntax noprefix\n${${fault}}")
        add_custom_command(OUTPUT ${object}
            COMMAND ${CMAKE_ASM_COMPILER} -c ${source} -o ${object}
            DEPENDS ${source}
            VERBATIM)
        list(APPEND forms64_objects ${object})
        add_test(NAME generator_refuses_${fault}
            COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_tables.py generate
                    --vocabulary ${CMAKE_SOURCE_DIR}/compiler/vocabulary.def
                    --out ${CMAKE_CURRENT_BINARY_DIR}/generator_${fault}
                    --nm i686-w64-mingw32-nm --objcopy i686-w64-mingw32-objcopy
                    --objdump i686-w64-mingw32-objdump --forms64 ${object} --objdump64 ${CMAKE_OBJDUMP}
                    --nm64 ${CMAKE_NM} --objcopy64 ${CMAKE_OBJCOPY} ${template_objects})
        set_tests_properties(generator_refuses_${fault} PROPERTIES
            PASS_REGULAR_EXPRESSION "gen_tables: error: .*${${fault}_message}")
    endforeach()
    add_custom_target(generator_fault_objects ALL DEPENDS ${forms64_objects})
endif()
