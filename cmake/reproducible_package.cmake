# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE), so that the same
# sources give the same package, byte for byte, wherever, whenever and by
# whomever it is built.

# Every timestamp in the package is SOURCE_DATE_EPOCH: the one given, else the
# time of the last commit, else, outside a git checkout, that of the
# changelog's last entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_SOUNDPEEL_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_SOUNDPEEL_SOURCE_DIR}/doc/changelog" -S Timestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the package's files: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# The modes of the package's members and folders come from the files cpack
# writes, so from the umask: another one than 022 would give another package,
# with folders nobody else may enter.
execute_process(COMMAND sh -c umask OUTPUT_VARIABLE umask OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT umask STREQUAL "0022")
  message(FATAL_ERROR "cpack runs with umask ${umask}: run it with umask 022, as make package does")
endif()
