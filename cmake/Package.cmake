# The Debian package, made by CPack from the install rules: `cpack -G DEB` in a build of the
# "release" preset (tools/package.sh). Its dependencies come from dpkg-shlibdeps; Qt's platform
# plugins are loaded at run time, so no library names them and they are added by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME strovix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Strovix authors")
set(CPACK_PACKAGE_CONTACT "Strovix maintainers <maintainers@strovix.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "replace, rename and search in a set of text files in one go")
set(CPACK_PACKAGE_DESCRIPTION
    "A single-window desktop tool that edits a set of text files in one go:
it replaces text in every file of the set (one from/to pair or a from=to
table file), renames the files by the same replacements, searches them for
a text, deletes doubled line breaks and opens a file in a small editor.
Files are handled as bytes, exactly, and are only ever replaced whole and
atomically, so their old content is never lost.
.
strovix-cli runs the same replace, rename and search runs from the command
line, for scripts and machines without a display, with a dry run and a
unified diff of each change.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")

# Debian's policy files: the copyright and a changelog in the package's doc folder.
set(STROVIX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/strovix)
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/data/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog
  COMMENT "Compressing the changelog")
add_custom_target(strovix_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${STROVIX_DOC_DIR})

include(CPack)
