# `cmake --install` and the Debian package (cpack -G DEB in the build folder).
#
#   bin/doriel                      the menu's command: seeds the user's data folder, starts the client
#   lib/<multiarch>/doriel/         the program DorielClient, with its libraries beside it (RUNPATH
#                                   $ORIGIN): lib*.so.<SOVERSION>, HIDApi.so and DorielVision.so (loaded from the program's
#                                   folder), Language/English.so (loaded from <data folder>/Language)
#   share/doriel/data/              the template of a user's data folder (an empty floor plan
#                                   Default.pic over its picture Dorielclient.jpg, the picture
#                                   of a new plan too, so that the first start asks nothing)
#   share/applications, share/icons/hicolor, share/metainfo, share/man, share/doc/doriel
#
# The libraries live in a private folder: no other package links them, so they need neither
# shlibs files nor ldconfig, but they keep their SONAME and version.
set(DORIEL_VERSION 1.0.0)
set(DORIEL_SOVERSION 1)
set(DORIEL_APP_ID com.korvane.DorielClient)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(DORIEL_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/doriel)
else()
  set(DORIEL_PRIVATE_LIBDIR lib/doriel)
endif()
set(DORIEL_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)

foreach(lib TovrinNet TovrinMime TovrinMail TovrinWindow)
  set_target_properties(${lib} PROPERTIES VERSION ${DORIEL_VERSION} SOVERSION ${DORIEL_SOVERSION})
endforeach()
set_target_properties(DorielClient TovrinNet TovrinMime TovrinMail TovrinWindow HIDApi
  PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS DorielClient RUNTIME DESTINATION ${DORIEL_PRIVATE_LIBDIR})
# The run-time files only: nothing links these libraries by their plain .so name.
install(TARGETS TovrinNet TovrinMime TovrinMail TovrinWindow
  LIBRARY DESTINATION ${DORIEL_PRIVATE_LIBDIR} NAMELINK_SKIP)
install(TARGETS HIDApi DorielVision LIBRARY DESTINATION ${DORIEL_PRIVATE_LIBDIR})
install(TARGETS English LIBRARY DESTINATION ${DORIEL_PRIVATE_LIBDIR}/Language)
# A stripped install (the package's) also drops the compiler's and linker's version notes
# (.comment), as Debian's own strip step does: nothing reads them at run time. CMake's strip
# step runs strip without options, which keeps them.
set(_doriel_binaries
  ${DORIEL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:DorielClient>
  ${DORIEL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:TovrinNet>
  ${DORIEL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:TovrinMime>
  ${DORIEL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:TovrinMail>
  ${DORIEL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:TovrinWindow>
  ${DORIEL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:HIDApi>
  ${DORIEL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:DorielVision>
  ${DORIEL_PRIVATE_LIBDIR}/Language/$<TARGET_FILE_NAME:English>)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(f ${_doriel_binaries})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\"
        RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"objcopy could not drop .comment from \${f}\")
      endif()
    endforeach()
  endif()")

configure_file(${DORIEL_PACKAGING}/doriel.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/doriel @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/packaging/doriel DESTINATION bin)
install(DIRECTORY ${DORIEL_PACKAGING}/data/ DESTINATION share/doriel/data)
install(FILES ${DORIEL_PACKAGING}/${DORIEL_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${DORIEL_PACKAGING}/${DORIEL_APP_ID}.metainfo.xml DESTINATION share/metainfo)
# The icon at the desktop's sizes, drawn by res/images/make_images.py.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/res/images/hicolor/ DESTINATION share/icons/hicolor)

# Manual page and changelog compressed the Debian way (gzip -9n: no name, no time stamp).
set(_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${_gz}/doriel.1.gz ${_gz}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_gz}
  COMMAND gzip -9nc ${DORIEL_PACKAGING}/doriel.1 > ${_gz}/doriel.1.gz
  COMMAND gzip -9nc ${DORIEL_PACKAGING}/changelog > ${_gz}/changelog.gz
  DEPENDS ${DORIEL_PACKAGING}/doriel.1 ${DORIEL_PACKAGING}/changelog VERBATIM)
add_custom_target(doriel_packaging_docs ALL DEPENDS ${_gz}/doriel.1.gz ${_gz}/changelog.gz)
install(FILES ${_gz}/doriel.1.gz DESTINATION share/man/man1)
install(FILES ${_gz}/changelog.gz ${DORIEL_PACKAGING}/copyright ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION share/doc/doriel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME doriel)
set(CPACK_PACKAGE_VERSION ${DORIEL_VERSION})
set(CPACK_PACKAGE_VENDOR KORVANE)
set(CPACK_PACKAGE_CONTACT "KORVANE <packages@korvane.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvane.example/doriel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private libraries, as built (one folder: the CMake of Debian 12 joins several wrongly).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Reports and logs open in the desktop's text editor through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator workstation of a networked access-control system")
# The extended description (CPack puts the summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "DorielClient keeps the users and cards of a site and their access rights,
downloads them to the door controllers through the site's communication
server, and shows the events of the doors as they happen. Its menu entry
starts it in File System Mode on a data folder of the user's own.")
include(CPack)

# The package built, checked, installed, started from its menu entry and removed (as root; CI).
# It builds a tree of its own with the suite's jobs, hence the long bound for small or loaded
# machines, and runs alone (PROCESSORS above any -j: CTest gives it every slot) so that its build
# does not share the cores with other tests.
if(DORIEL_TESTS)
  add_test(NAME package.deb
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/deb.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/peers)
  set_tests_properties(package.deb PROPERTIES LABELS package FIXTURES_REQUIRED standin
    SKIP_RETURN_CODE 77 TIMEOUT 2400 RESOURCE_LOCK doriel_package PROCESSORS 1024)
endif()
