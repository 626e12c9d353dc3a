# cupstestppd on one PPD (cmake -DCUPSTESTPPD=... -DROOT=... -DPPD=... -P):
# it must pass, with no warning but those about size names. The sizes keep
# their wNNNhNNN names (queues and scripts name them), which cupstestppd
# would have be the Adobe names of nearby paper sizes. Its texts are read in
# the C locale (libcups translates them).
set(ENV{LC_ALL} C)
execute_process(COMMAND ${CUPSTESTPPD} -R ${ROOT} ${PPD}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cupstestppd failed (${status})")
endif()
string(REGEX MATCHALL "[^\n]*WARN[^\n]*" warnings "${out}")
foreach(w IN LISTS warnings)
  if(NOT w MATCHES "WARN[ \t]+Size \"w[0-9]+h[0-9]+\" should be the Adobe standard name")
    message(FATAL_ERROR "unexpected warning: ${w}")
  endif()
endforeach()
