# Installs the build into a scratch prefix and checks that the programs, the manual page, the
# desktop entry and the icon land where desktops look for them.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(f bin/strovix bin/strovix-cli share/man/man1/strovix-cli.1 share/applications/strovix.desktop
          share/icons/hicolor/32x32/apps/strovix.png)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ ${PREFIX}/share/icons/hicolor/32x32/apps/strovix.png png LIMIT 24 HEX)
# The PNG signature, then the header's width and height: 32 by 32.
if(NOT png MATCHES "^89504e470d0a1a0a0000000d4948445200000020")
  message(FATAL_ERROR "the icon is not a 32 pixel wide PNG: ${png}")
endif()
file(STRINGS ${PREFIX}/share/applications/strovix.desktop entry)
foreach(key "Exec=strovix" "Icon=strovix" "Type=Application")
  if(NOT "${key}" IN_LIST entry)
    message(FATAL_ERROR "desktop entry lacks ${key}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
