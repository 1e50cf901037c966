# Runs at install time (cmake --install, cpack). The desktop entry and the
# service unit name the installed program by its path, which is known only
# now, since the prefix can be chosen at install time.
#
# They go with the icon, the manual page and the documents under
# $HOLLVAN_SYSTEM_PREFIX when that is set (the package sets /usr, where
# desktops, systemd and man look), together with the command link bin/hollvan
# and lintian's notes on the package's deliberate choices; otherwise
# everything stays under the installation prefix, and the administrator links
# what is wanted.

set(prefix "${CMAKE_INSTALL_PREFIX}")
set(system "$ENV{HOLLVAN_SYSTEM_PREFIX}")
if(system STREQUAL "")
    set(system "${prefix}")
endif()

set(HOLLVAN_PREFIX "${prefix}")
if(system STREQUAL prefix)
    # Outside the system's icon theme the entry names the icon by its path.
    set(HOLLVAN_ICON "${prefix}/share/icons/hicolor/scalable/apps/hollvan.svg")
else()
    set(HOLLVAN_ICON "hollvan")
endif()

foreach(name hollvan.desktop hollvan.service hollvan.8)
    file(READ "${HOLLVAN_PACKAGING_SOURCE_DIR}/${name}.in" content)
    string(CONFIGURE "${content}" content @ONLY)
    file(WRITE "${HOLLVAN_PACKAGING_BINARY_DIR}/${name}" "${content}")
endforeach()

# Compressed the way Debian wants it: best compression, no name or time stamp
# in the header, so the same source gives the same bytes.
function(hollvan_gzip source target)
    execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${target}"
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${source} failed")
    endif()
endfunction()
hollvan_gzip("${HOLLVAN_PACKAGING_BINARY_DIR}/hollvan.8" "${HOLLVAN_PACKAGING_BINARY_DIR}/hollvan.8.gz")
hollvan_gzip("${HOLLVAN_PACKAGING_SOURCE_DIR}/debian/changelog"
             "${HOLLVAN_PACKAGING_BINARY_DIR}/changelog.gz")

file(INSTALL DESTINATION "${system}/share/applications" TYPE FILE
     FILES "${HOLLVAN_PACKAGING_BINARY_DIR}/hollvan.desktop")
file(INSTALL DESTINATION "${system}/share/icons/hicolor/scalable/apps" TYPE FILE
     FILES "${HOLLVAN_PACKAGING_SOURCE_DIR}/hollvan.svg")
file(INSTALL DESTINATION "${system}/lib/systemd/system" TYPE FILE
     FILES "${HOLLVAN_PACKAGING_BINARY_DIR}/hollvan.service")
file(INSTALL DESTINATION "${system}/share/man/man8" TYPE FILE
     FILES "${HOLLVAN_PACKAGING_BINARY_DIR}/hollvan.8.gz")
file(INSTALL DESTINATION "${system}/share/doc/hollvan" TYPE FILE
     FILES "${HOLLVAN_PACKAGING_SOURCE_DIR}/debian/copyright"
           "${HOLLVAN_PACKAGING_BINARY_DIR}/changelog.gz")

if(NOT system STREQUAL prefix)
    file(INSTALL DESTINATION "${system}/share/lintian/overrides" TYPE FILE
         FILES "${HOLLVAN_PACKAGING_SOURCE_DIR}/debian/lintian-overrides"
         RENAME hollvan)
    set(link "$ENV{DESTDIR}${system}/bin/hollvan")
    message(STATUS "Installing: ${link} -> ${prefix}/bin/hollvan-launch")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${system}/bin")
    file(CREATE_LINK "${prefix}/bin/hollvan-launch" "${link}" SYMBOLIC)
endif()
