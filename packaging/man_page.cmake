# Writes the tool's manual page, zevoflac.1.gz, from its own help texts, so
# that the page says what the tool built beside it does.
#   cmake -DTOOL=... -DVERSION=... -DGZIP=... -DOUTPUT=.../zevoflac.1.gz -P man_page.cmake

function(help_of out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed: ${status}")
  endif()
  # As roff reads it, without filling: a backslash is written \e, a minus \-,
  # and a line that would begin a request starts with \&.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(STRIP "${text}" text)
  set(${out} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

help_of(general)
set(page ".TH ZEVOFLAC 1 \"\" \"libzevoflac ${VERSION}\" \"User Commands\"
.SH NAME
zevoflac \\- look into, test and decode FLAC and Ogg FLAC files through libzevo
.SH SYNOPSIS
.B zevoflac
.RI [ OPTIONS ]
.B info
.RI [ INFO-OPTIONS ]
.IR FILE ...
.br
.B zevoflac
.RI [ OPTIONS ]
.B test
.RI [ TEST-OPTIONS ]
.IR FILE ...
.br
.B zevoflac
.RI [ OPTIONS ]
.B decode
.RI [ DECODE-OPTIONS ]
.IR INPUT ...
.br
.B zevoflac \\-\\-version
.SH DESCRIPTION
.B zevoflac
loads the libzevoflac plugin into a libzevo host, as an application of the
host would, and works with native FLAC and Ogg FLAC files, URLs
(file://, http://, https://) or standard input (\\-).
Exit status: 0, 1 for every failure, 2 for a command line that cannot be used.
.SH OPTIONS
${general}")
foreach(command IN ITEMS info test decode)
  help_of(help ${command})
  string(TOUPPER ${command} title)
  string(APPEND page ".SH ${title}\n${help}")
endforeach()
string(APPEND page ".SH ENVIRONMENT
.TP
.B ZEVOFLAC_PLUGIN
The plugin library to load when \\-\\-plugin does not name one.
.SH SEE ALSO
.BR flac (1),
.BR metaflac (1)
")

get_filename_component(page_file ${OUTPUT} NAME_WLE)
get_filename_component(page_dir ${OUTPUT} DIRECTORY)
file(WRITE ${page_dir}/${page_file} "${page}")
# Compressed as Debian's tools compress manual pages: the highest level,
# without a name or time in the header.
execute_process(COMMAND ${GZIP} -9 -n -f ${page_dir}/${page_file} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page_dir}/${page_file}: ${status}")
endif()
