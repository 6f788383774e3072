# tvk_check_manual_pdf(PDF): fails unless PDF is a whole PDF document of more than one page (the "%PDF-"
# header, the "%%EOF" trailer at its end, more than one page object).
function(tvk_check_manual_pdf pdf)
  if(NOT EXISTS "${pdf}" OR IS_DIRECTORY "${pdf}")
    message(FATAL_ERROR "no user manual at ${pdf}")
  endif()
  file(READ "${pdf}" head LIMIT 5 HEX)
  if(NOT head STREQUAL "255044462d")  # "%PDF-"
    message(FATAL_ERROR "${pdf} does not start as a PDF")
  endif()
  file(SIZE "${pdf}" size)
  math(EXPR tail_at "${size} - 16")
  file(READ "${pdf}" tail OFFSET ${tail_at} HEX)
  if(NOT tail MATCHES "2525454f46(0d|0a)*$")  # "%%EOF", then line ends
    message(FATAL_ERROR "${pdf} does not end as a PDF (cut short?)")
  endif()
  file(STRINGS "${pdf}" pages REGEX "/Type */Page([^s]|$)")
  list(LENGTH pages count)
  if(count LESS 2)
    message(FATAL_ERROR "${pdf} holds ${count} page(s), the user manual more")
  endif()
  message(STATUS "${pdf}: ${count} pages")
endfunction()
