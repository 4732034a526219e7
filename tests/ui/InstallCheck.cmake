# Installs the build into a scratch prefix and checks that the programs, the desktop entry, the
# icons, the AppStream metainfo, the manual pages and the shells' completions land where
# desktops, man and the shells look for them, and that the desktop entry and the metainfo pass
# their validators where these are installed.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
set(desktop share/applications/${APP_ID}.desktop)
set(metainfo share/metainfo/${APP_ID}.metainfo.xml)
foreach(f bin/strovix ${desktop} ${metainfo} share/icons/hicolor/scalable/apps/strovix.svg
          share/man/man1/strovix.1.gz
          bin/strovix-cli share/man/man1/strovix-cli.1.gz
          share/bash-completion/completions/strovix-cli
          share/zsh/vendor-completions/_strovix-cli
          share/fish/vendor_completions.d/strovix-cli.fish
          share/locale/ru/LC_MESSAGES/strovix-cli.mo)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/strovix.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "not installed: the ${size} px icon")
  endif()
  file(READ ${png} header LIMIT 24 HEX)
  # The PNG signature, then the header's width and height.
  math(EXPR hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" hex ${hex})
  string(LENGTH ${hex} n)
  math(EXPR pad "8 - ${n}")
  string(REPEAT "0" ${pad} zeros)
  if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452${zeros}${hex}${zeros}${hex}")
    message(FATAL_ERROR "the ${size} px icon is not a ${size} by ${size} PNG: ${header}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/${desktop} entry)
foreach(key "Exec=strovix" "Icon=strovix" "Type=Application" "StartupWMClass=strovix")
  if(NOT "${key}" IN_LIST entry)
    message(FATAL_ERROR "desktop entry lacks ${key}")
  endif()
endforeach()
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
foreach(check "${DESKTOP_FILE_VALIDATE};${PREFIX}/${desktop}"
              "${APPSTREAMCLI};validate;--no-net;${PREFIX}/${metainfo}")
  list(GET check 0 tool)
  if(tool)
    execute_process(COMMAND ${check} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${check}: ${out}")
    endif()
  else()
    message(STATUS "skipped a validator that is not installed: ${check}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
