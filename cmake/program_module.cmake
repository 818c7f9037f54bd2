# mms_add_program_module(TARGET FILE_NAME SOURCES source... LINKS library...)
#
# A module the program opens at run time with dlopen: it lands beside the
# program in the build folder (so a build runs as it is installed) and is
# installed into MMS_MODULE_INSTALL_DIR. Only its entry point is visible, the
# static libraries linked into it stay its own (--exclude-libs), and every
# symbol it uses is resolved when it is linked (--no-undefined).
function(mms_add_program_module target file_name)
  cmake_parse_arguments(PARSE_ARGV 2 MODULE "" "" "SOURCES;LINKS")
  add_library(${target} MODULE ${MODULE_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${file_name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:MmsScheduler>)
  target_link_libraries(${target} PRIVATE ${MODULE_LINKS})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined -Wl,--gc-sections)
  install(TARGETS ${target} LIBRARY DESTINATION ${MMS_MODULE_INSTALL_DIR})
endfunction()
