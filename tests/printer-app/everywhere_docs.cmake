# The documents of the IPP Everywhere conformance run, in the folder OUT:
#   cmake -DGS=gs -DTESTS=/usr/share/cups/ipptool -DOUT=DIR -DLABEL_PDF=FILE
#         -DLABEL_PS=FILE -DPAGES_PDF=FILE -P everywhere_docs.cmake
#
# ipptool reads every file a test file names as it reads the test file
# (even those of tests it will skip), and a file that is not there ends the
# test file at that point; Debian ships the tests without their documents.
# So OUT holds links to the system's test files and, beside them, a real
# document for every name they use:
#   label-<dpi>dpi.pwg  the sample label, PWG raster (8-bit grey) at 203,
#                       300 and 600 dpi, and label-203dpi.jpg, a JPEG: the
#                       documents given with -f;
#   the samples of the print tests at 300 and 600 dpi in 8-bit grey, the
#                       printers' own raster type: the sample label for the
#                       4 x 6 pictures, and the sample label and the 3-page
#                       label document fitted onto A4 and letter pages for
#                       the one-page and the longer documents;
#   every other sample (other resolutions and raster types, which the
#                       printers do not offer and the tests skip): a link to
#                       the 203 dpi raster, which a 300 or 600 dpi printer
#                       would refuse, so that a test that sent one would
#                       fail;
#   the PDF, PostScript and JPEG documents of ipp-1.1.test: the sample label
#                       as PDF, PostScript and JPEG.
foreach(var GS TESTS OUT LABEL_PDF LABEL_PS PAGES_PDF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "everywhere_docs.cmake: ${var} is not set")
  endif()
endforeach()

set(gs ${GS} -q -dSAFER -dBATCH -dNOPAUSE)
set(pwg -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8)
function(render out input)
  execute_process(COMMAND ${gs} ${ARGN} -sOutputFile=${out} ${input} RESULT_VARIABLE result
                  ERROR_VARIABLE errors OUTPUT_QUIET)
  if(NOT result EQUAL 0 OR NOT EXISTS ${out})
    message(FATAL_ERROR "ghostscript could not make ${out}: ${errors}")
  endif()
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
foreach(test ipp-everywhere.test ipp-2.0.test ipp-1.1.test)
  file(CREATE_LINK ${TESTS}/${test} ${OUT}/${test} SYMBOLIC)
endforeach()

render(${OUT}/label-203dpi.jpg ${LABEL_PDF} -sDEVICE=jpeggray -r203)
foreach(dpi 203 300 600)
  render(${OUT}/label-${dpi}dpi.pwg ${LABEL_PDF} ${pwg} -r${dpi})
endforeach()
foreach(dpi 300 600)
  set(dir ${OUT}/pwg-raster-samples-${dpi}dpi/sgray-8)
  file(MAKE_DIRECTORY ${dir})
  set(suffix sgray-8-${dpi}dpi.pwg)
  file(CREATE_LINK ${OUT}/label-${dpi}dpi.pwg ${dir}/color.jpg-4x6-${suffix} SYMBOLIC)
  file(CREATE_LINK ${OUT}/label-${dpi}dpi.pwg ${dir}/gray.jpg-4x6-${suffix} SYMBOLIC)
  foreach(paper a4 letter)
    set(fit -sPAPERSIZE=${paper} -dFIXEDMEDIA -dPDFFitPage)
    render(${dir}/onepage-${paper}-${suffix} ${LABEL_PDF} ${pwg} -r${dpi} ${fit})
    render(${dir}/document-${paper}-${suffix} ${PAGES_PDF} ${pwg} -r${dpi} ${fit})
  endforeach()
endforeach()

# Every other file the test files name.
file(STRINGS ${TESTS}/ipp-everywhere.test samples REGEX "^[ \t]*FILE pwg-raster-samples-")
foreach(line IN LISTS samples)
  string(REGEX REPLACE "^[ \t]*FILE " "" name "${line}")
  if(NOT EXISTS ${OUT}/${name})
    get_filename_component(dir ${OUT}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${OUT}/label-203dpi.pwg ${OUT}/${name} SYMBOLIC)
  endif()
endforeach()
foreach(paper a4 letter)
  file(CREATE_LINK ${LABEL_PDF} ${OUT}/document-${paper}.pdf SYMBOLIC)
  file(CREATE_LINK ${LABEL_PS} ${OUT}/document-${paper}.ps SYMBOLIC)
endforeach()
foreach(picture color gray)
  file(CREATE_LINK ${OUT}/label-203dpi.jpg ${OUT}/${picture}.jpg SYMBOLIC)
endforeach()
file(STRINGS ${TESTS}/ipp-1.1.test named REGEX "^[ \t]*FILE [^$]")
foreach(line IN LISTS named)
  string(REGEX REPLACE "^[ \t]*FILE " "" name "${line}")
  if(NOT EXISTS ${OUT}/${name})
    message(FATAL_ERROR "ipp-1.1.test names ${name}, which the conformance run does not make")
  endif()
endforeach()
file(TOUCH ${OUT}/.made)
