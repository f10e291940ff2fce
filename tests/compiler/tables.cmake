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
