# The program's catalogs: every po/<language>.po is compiled with msgfmt's checks into the
# two catalogs the program reads (orvanta.mo for the window, default.mo for the title and
# the messages), beside the program in the build folder and under share/locale when
# installed.
if(NOT TARGET orvanta)
  return()
endif()
include(GNUInstallDirs)
find_program(ORV_MSGFMT msgfmt REQUIRED)

file(GLOB ORV_CATALOG_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/*.po)
get_target_property(ORV_PROGRAM_DIR orvanta BINARY_DIR)
set(ORV_CATALOGS)
foreach(po IN LISTS ORV_CATALOG_SOURCES)
  get_filename_component(language ${po} NAME_WE)
  set(dir ${ORV_PROGRAM_DIR}/locale/${language}/LC_MESSAGES)
  set(mos)
  foreach(domain orvanta default)
    add_custom_command(OUTPUT ${dir}/${domain}.mo
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${ORV_MSGFMT} --check -o ${dir}/${domain}.mo ${po}
      DEPENDS ${po}
      COMMENT "Compiling the ${language} catalog into ${domain}.mo"
      VERBATIM)
    list(APPEND mos ${dir}/${domain}.mo)
  endforeach()
  list(APPEND ORV_CATALOGS ${mos})
  install(FILES ${mos} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
endforeach()

add_custom_target(orv_catalogs ALL DEPENDS ${ORV_CATALOGS})
add_dependencies(orvanta orv_catalogs)
