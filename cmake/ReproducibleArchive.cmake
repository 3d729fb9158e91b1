# ReproducibleArchive.cmake - cpack's last step: each archive it made is packed again the same way on
# every machine, so that one commit gives byte-identical archives wherever and whenever it is packaged.
# CPack keeps the order the files were found in, each one's owner and, without SOURCE_DATE_EPOCH, its
# install time; here every entry gets the commit's time, owner 0, read-only bits for group and others
# copied from the owner's, and the entries go in name order (zip: in UTC, with no extra fields).
cmake_minimum_required(VERSION 3.19)

# The time: SOURCE_DATE_EPOCH where the caller sets one, else the commit's, else 1980-01-01 (zip's first
# day), for a tree that is no git clone.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_KESTRO_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)
  endif()
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "reproducible archive: '${ARGN}' failed: ${failed}")
  endif()
endfunction()

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${archive}" NAME)
  string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" top "${name}")
  set(work "${archive}.repack")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  run(${CMAKE_COMMAND} -E chdir "${work}" ${CMAKE_COMMAND} -E tar xf "${archive}")
  if(NOT IS_DIRECTORY "${work}/${top}")
    message(FATAL_ERROR "reproducible archive: ${name} has no ${top}/ at its top")
  endif()
  # The extraction applied this user's umask: the modes come from the owner's bits alone.
  run(chmod -R u+rwX,go=u,go-w "${work}/${top}")
  run(find "${work}/${top}" -exec touch -h -d @${epoch} {} +)
  file(REMOVE "${archive}")
  if(name MATCHES "\\.zip$")
    # -X leaves out the extra fields (owner, the three Unix times); TZ=UTC fixes the DOS times.
    run(sh -c "cd \"$1\" && find \"$2\" | LC_ALL=C sort | TZ=UTC zip -q -X -@ \"$3\"" sh "${work}" "${top}" "${archive}")
  else()
    # -n: no name or time in the gzip header.
    run(sh -c "cd \"$1\" && tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@$4 -cf - \"$2\" | gzip -9n >\"$3\""
        sh "${work}" "${top}" "${archive}" "${epoch}")
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
