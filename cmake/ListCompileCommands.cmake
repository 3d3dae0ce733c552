# Run by scripts/check-gcc-syntax (cmake -P): writes OUT with one line per
# entry of the compile database COMMANDS: the entry's folder, a tab, and its
# command (a shell command line, as CMake wrote it).
file(READ "${COMMANDS}" database)
string(JSON count LENGTH "${database}")
set(lines "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON directory GET "${database}" ${i} directory)
  string(JSON command GET "${database}" ${i} command)
  string(APPEND lines "${directory}\t${command}\n")
endforeach()
file(WRITE "${OUT}" "${lines}")
